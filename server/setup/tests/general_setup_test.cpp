/*
 * Checks that GeneralSetupValues shows the settings as the dialog's texts and switches and writes
 * typed texts back with atol-like reading. It checks the general dialog's combo lists and picture
 * ids, and the round trip of MailServerValues.
 */
#include <gtest/gtest.h>

#include "setup/general_setup.h"
#include "setup_test_support.h"

namespace setup {
namespace {

// MultilineTimeout is stored in milliseconds and shown in seconds (15000 shows as "15"), while
// LineTimeout and the lengths are shown unchanged.
TEST(GeneralSetupValues, ShowsSecondsAndTakesBackTextsAsAtolReadsThem) {
  core::KestrovaSettings settings;
  settings.MultilineTimeout = 15000;
  settings.LineTimeout = 500;
  settings.MaxMessageLength = 300;
  settings.UsedCharset = 2;
  GeneralSetupValues values = GeneralSetupValues::of(settings);
  EXPECT_EQ("15", values.MultilineTimeout);
  EXPECT_EQ("500", values.LineTimeout);
  EXPECT_EQ("300", values.MaxMessageLength);
  // Not set above, so "160" is the default of KestrovaSettings.
  EXPECT_EQ("160", values.MaxPackedLength);
  EXPECT_EQ(2, values.Charset);
  // The end of message is shown as the two characters backslash and n, not as a line feed.
  EXPECT_EQ("\\n", values.EndOfMessage);

  struct Case {
    const char* typed;
    int32_t multiline;  // ms
    int32_t plain;
  };
  // As atol reads them: leading blanks are skipped and reading stops at the first non-digit (" 7s"
  // gives 7), text without digits or empty text gives 0, and the sign is kept. The multiline value
  // is multiplied by 1000 (" 7s" gives 7000), but an overflowing entry saturates to INT32_MAX in
  // both.
  const Case cases[] = {{"2", 2000, 2}, {"x", 0, 0}, {" 7s", 7000, 7}, {"-1", -1000, -1}, {"", 0, 0},
                        {"99999999999", INT32_MAX, INT32_MAX}};
  for (const Case& c : cases) {
    values.MultilineTimeout = c.typed;
    values.LineTimeout = c.typed;
    values.MaxPackedLength = c.typed;
    // Every case writes all three fields again, so no value is carried over from the case before.
    values.applyTo(settings);
    EXPECT_EQ(c.multiline, settings.MultilineTimeout) << c.typed;
    EXPECT_EQ(c.plain, settings.LineTimeout) << c.typed;
    EXPECT_EQ(c.plain, settings.MaxPackedLength) << c.typed;
  }
}

TEST(GeneralSetupValues, KeepsAnEndOfMessageTypedByHandAndCopiesEverySwitch) {
  core::KestrovaSettings settings;
  GeneralSetupValues values = GeneralSetupValues::of(settings);
  values.EndOfMessage = "\\r";
  values.AutoActivate = true;
  values.Charset = 1;
  values.ReplaceControlChars = true;
  values.ShowInMessages = false;
  values.ShowSentMessages = false;
  values.MoreLineMessages = true;
  values.FilterEscapes = true;
  values.RemoveLeadingSpaces = true;
  values.UseLineTimeout = true;
  values.applyTo(settings);
  EXPECT_EQ("\\r", settings.EndOfMessage);
  EXPECT_EQ(1, settings.AutoActivate);
  EXPECT_EQ(1, settings.UsedCharset);
  EXPECT_EQ(1, settings.ReplaceControlChars);
  EXPECT_EQ(0, settings.ShowInMessages);
  EXPECT_EQ(0, settings.ShowSentMessages);
  EXPECT_EQ(1, settings.MoreLineMessages);
  EXPECT_EQ(1, settings.FilterEscapes);
  EXPECT_EQ(1, settings.RemoveLeadingSpaces);
  EXPECT_EQ(1, settings.UseLineTimeout);
  // `applyTo` leaves fields it has no control for as they were, here the default '~'.
  EXPECT_EQ(settings.CtrlReplaceChar, '~') << "not edited here";
}

TEST(GeneralSetup, ComboItemsAndPictures) {
  EXPECT_EQ(7u, MultilineTimeoutItems().size());
  EXPECT_EQ("10000", LineTimeoutItems().back());
  // ViewPicture gives a different id for each of its four switch combinations.
  EXPECT_EQ(127, ViewPicture(true, true));
  EXPECT_EQ(213, ViewPicture(true, false));
  EXPECT_EQ(212, ViewPicture(false, true));
  EXPECT_EQ(214, ViewPicture(false, false));
  EXPECT_EQ(144, MultilinePicture(true));
  EXPECT_EQ(143, MultilinePicture(false));
  EXPECT_EQ(145, EscapePicture(true));
  EXPECT_EQ(114, EscapePicture(false));
  EXPECT_EQ(216, LeadingSpacesPicture(true));
  EXPECT_EQ(218, LineTimeoutPicture(false));
}

TEST(MailServerValues, RoundTrip) {
  core::KestrovaSettings settings;
  MailServerValues values = MailServerValues::of(settings);
  EXPECT_TRUE(values.UseSubject && values.UseBody);
  EXPECT_FALSE(values.PackBody || values.IncMailFrom || values.IncMailTo);
  // Aggregate order: UseSubject, UseBody, PackBody, IncMailFrom, IncMailTo, as the checks below
  // read them back.
  values = {false, true, true, false, true};
  values.applyTo(settings);
  EXPECT_EQ(0, settings.UseSubject);
  EXPECT_EQ(1, settings.UseBody);
  EXPECT_EQ(1, settings.PackBody);
  EXPECT_EQ(0, settings.IncMailFrom);
  EXPECT_EQ(1, settings.IncMailTo);
}

}  // namespace
}  // namespace setup
