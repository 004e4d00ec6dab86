/*
 * Checks that override scopes nest and restore the previous locale, and that fromEnvironment()
 * picks dates by LC_TIME and separators by LC_NUMERIC, with LC_ALL above both and LANG below.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace platform;

TEST(UserLocale, ScopedLocaleReplacesAndRestores) {
  // The result is compared with whatever was in place before, since the environment decides the
  // locale that has no override.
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

TEST(UserLocale, EnvironmentChoosesTimeAndNumbersSeparately) {
  struct Env {
    const char* lcAll;
    const char* lcTime;
    const char* lcNumeric;
    const char* lang;
    const char* datePicture;
    const char* decimal;
  } cases[] = {
      {nullptr, "en_US.UTF-8", "de_DE.UTF-8", "fr_FR", "M/d/yyyy", ","},
      {nullptr, "de_DE", nullptr, "en_US", "dd.MM.yyyy", "."},
      {nullptr, nullptr, nullptr, "fr_FR.UTF-8", "dd/MM/yyyy", ","},
      {"C", "de_DE", "de_DE", "de_DE", "M/d/yyyy", "."},
      {nullptr, nullptr, nullptr, nullptr, "M/d/yyyy", "."},
  };
  // The four variables are saved here and restored at the end, so later tests see the environment
  // they started with.
  const char* names[] = {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LANG"};
  std::string saved[4];
  bool had[4];
  for (int i = 0; i < 4; ++i) {
    const char* value = std::getenv(names[i]);
    had[i] = value != nullptr;
    if (had[i]) saved[i] = value;
  }
  // In the fourth case LC_ALL="C" hides the German LC_TIME and LC_NUMERIC, so both fall back to
  // English.
  for (const Env& c : cases) {
    const char* values[] = {c.lcAll, c.lcTime, c.lcNumeric, c.lang};
    for (int i = 0; i < 4; ++i) {
      if (values[i] != nullptr) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    // fromEnvironment() is called directly because userLocale() reads the environment only once
    // and would not see these changes.
    const UserLocale locale = UserLocale::fromEnvironment();
    EXPECT_EQ(locale.shortDatePicture, c.datePicture) << c.lcTime;
    EXPECT_EQ(locale.decimalSeparator, c.decimal) << c.lcNumeric;
  }
  for (int i = 0; i < 4; ++i) {
    if (had[i]) {
      setenv(names[i], saved[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}
