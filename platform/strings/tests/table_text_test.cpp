#include "platform/table_text.h"

#include <gtest/gtest.h>

namespace {

using platform::formatTable;

// A translated text may ask for other arguments than the caller gives: what does not fit stays
// as it stands, and nothing reads an argument that is not there.
TEST(FormatTable, FillsConversionsInOrderAndLeavesWhatDoesNotFit) {
  EXPECT_EQ(formatTable("The version of %s is %g - minimum %g.", {"libvesk3260.so", 4.99, 5.0}),
            "The version of libvesk3260.so is 4.99 - minimum 5.");
  EXPECT_EQ(formatTable("ERROR(%08lX): not sent", {0x80040154u}), "ERROR(80040154): not sent");
  EXPECT_EQ(formatTable("%d of %s", {"text"}), "%d of text");  // a number asked for where text is given
  EXPECT_EQ(formatTable("%s and %s", {"one"}), "one and %s");  // one argument too few
  EXPECT_EQ(formatTable("100%% %s", {"sure"}), "100% sure");
  EXPECT_EQ(formatTable("[%5s|%-4d]", {"ab", -7}), "[   ab|-7  ]");
  EXPECT_EQ(formatTable("%.1f s", {2.25}), "2.2 s");
  EXPECT_EQ(formatTable("no conversion", {"unused", 1}), "no conversion");
}

}  // namespace
