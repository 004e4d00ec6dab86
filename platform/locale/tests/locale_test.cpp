#include "platform/locale.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(UserLocale, ScopedLocaleReplacesAndRestores) {
  const std::string before = userLocale().decimalSeparator;
  {
    ScopedUserLocale german(UserLocale::german());
    EXPECT_EQ(userLocale().decimalSeparator, ",");
    EXPECT_EQ(userLocale().shortDatePicture, "dd.MM.yyyy");
    {
      ScopedUserLocale english(UserLocale::english());
      EXPECT_EQ(userLocale().decimalSeparator, ".");
    }
    EXPECT_EQ(userLocale().decimalSeparator, ",");
  }
  EXPECT_EQ(userLocale().decimalSeparator, before);
}
