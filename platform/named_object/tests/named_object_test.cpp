#include "platform/named_object.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

using namespace platform;

TEST(NamedObject, NameCarriesKindAndTheTestNamespace) {
  ::unsetenv("QUILLANE_NS");
  EXPECT_EQ(namedObjectName("pipe", "Quillane.KIVO4"), "quillane/pipe/Quillane.KIVO4");
  ::setenv("QUILLANE_NS", "t42/", 1);
  EXPECT_EQ(namedObjectName("win", "KestrovaAppClass:Lab"), "t42/quillane/win/KestrovaAppClass:Lab");
  ::unsetenv("QUILLANE_NS");
}

TEST(NamedObject, AbstractAddressStartsWithNulAndRefusesNamesThatDoNotFit) {
  sockaddr_un addr;
  const socklen_t length = abstractAddress("quillane/dde/X", addr);
  EXPECT_EQ(length, offsetof(sockaddr_un, sun_path) + 1 + 14);
  EXPECT_EQ(addr.sun_path[0], '\0');
  EXPECT_EQ(std::string(addr.sun_path + 1, 14), "quillane/dde/X");
  EXPECT_GT(abstractAddress(std::string(107, 'a'), addr), 0u);
  EXPECT_EQ(abstractAddress(std::string(108, 'a'), addr), 0u);
}
