/*
 * Checks the version rule against fixed numbers and against the library this test process really
 * loaded. Versions compare as whole hundredths, so 4.99 (499) is refused with the table text,
 * while 5.0 and 6.4 (640, from a float widened to double) pass.
 */
#include "version_check.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(LibraryVersionCheck, RefusesALibraryBelowFiveWithTheTableText) {
  EXPECT_EQ(LibraryVersionMismatch("/opt/Quillane/Bin/libvesk3260.so", 4.99, 5.0),
            "The version of the library /opt/Quillane/Bin/libvesk3260.so does not match this Kestrova version.\n"
            "Currentlly installed is version 4.99 - minimum requested is version 5.\n"
            "Please reinstall Kestrova to update this file.");
  // A version of 0 is below any positive minimum, so it still yields a message.
  EXPECT_NE(LibraryVersionMismatch("x", 0, 5.0), "");  // no version resource at all
  EXPECT_EQ(LibraryVersionMismatch("x", 5.0, 5.0), "");
  EXPECT_EQ(LibraryVersionMismatch("x", 6.4f, 5.0), "");
}

TEST(LibraryVersionCheck, TheLoadedLibraryIsNewEnough) {
  const std::string path = VeskLibraryPath();
  EXPECT_NE(path.find("libvesk3260.so"), std::string::npos) << path;
  EXPECT_GE(VeskLibraryVersion(), 5.0);
  EXPECT_EQ(LibraryVersionMismatch(path, VeskLibraryVersion(), kMinimumVeskVersion), "");
}

}  // namespace
}  // namespace kestrova
