/*
 * Tests the password's stored hex form (encoding, decoding, refusal of bad input), its exact
 * comparison, its per-right bit test and its setup dialog, then the rights keeper that loads that
 * password from a profile file, asks for it through dialogs and writes or removes it. FakeDialogs
 * stands in for the user: answers are queued beforehand, and every prompt and setup dialog is
 * counted and recorded. Each keeper test gets its own profile file, named from the test and the
 * process id and removed before and after. Tests that compare exact stored text pin the tick
 * source, because the padding changes with the tick.
 */
#include "core/rights.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/profile.h"
#include "platform/clock.h"
#include "platform/string_table.h"
#include "res/server_strings.h"

namespace core {
namespace {

// Scripted dialogs that record what they were shown.
class FakeDialogs : public RightsDialogs {
 public:
  // Each call counts a prompt and takes the next queued answer. An empty queue and a queued
  // nullopt both return nullopt, which the keeper treats as a cancelled prompt.
  std::optional<std::string> EnterPassword() override {
    ++prompts;
    if (typed.empty()) return std::nullopt;
    auto answer = typed.front();
    typed.pop_front();
    return answer;
  }
  // Records the values the dialog opened with before overwriting them. Without setupAnswer it
  // returns false and leaves values as they were, which stands for Cancel.
  bool SetupPassword(PasswordSetupValues& values) override {
    ++setups;
    shownSetup = values;
    if (!setupAnswer) return false;
    values = *setupAnswer;
    return true;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }

  // A nullopt entry cancels the prompt it answers; each entry is used by one prompt.
  std::deque<std::optional<std::string>> typed;
  std::optional<PasswordSetupValues> setupAnswer;
  PasswordSetupValues shownSetup;
  std::vector<std::string> messages;
  int prompts = 0;
  int setups = 0;
};

// Puts the same text in both entry fields, so the two entries always match.
PasswordSetupValues setupOf(const std::string& text, bool setup, bool activating, bool termination) {
  return {text, text, setup, activating, termination};
}

// Undoes the per-position key for one stored byte: its two hex digits start after the 16-digit
// head, and the byte is XORed with kStart minus kStep times its index, cut to 8 bits. For example,
// index 31 reads digits 78 and 79, the last two of an 80-digit form.
uint8_t storedByte(const std::string& stored, size_t index) {
  const uint32_t digits = std::stoul(stored.substr(16 + 2 * index, 2), nullptr, 16);
  return static_cast<uint8_t>(digits ^ static_cast<uint8_t>(CPassword::kStart - CPassword::kStep * index));
}

// Both the mask and the tick are fixed, so the padding repeats and the whole stored text can be
// compared exactly.
TEST(CPassword, EncodesTheStoredFormByteForByte) {
  // Computed independently of this code from the documented layout.
  struct Case {
    const char* text;
    uint32_t mask;
    uint32_t tick;
    const char* stored;
  } cases[] = {
      {"Secret", 0xFFFFFFF7, 0x12345678,
       "5B17CEC0C52B6F983E2D408CBCC08809334B8BA1E1E10F09699F83C3FD2F6B539BBDE1F311717D87"},
      // A byte above 127 counts as negative in the checksum.
      {"P\xE4sswort", 0xFFFFFF0B, 1,
       "5B17C884C52B6F643DAC508DAEDBFD1E42428EA6D8F6261A50B496C2E2146E76BEA8D8E0387846B4"},
  };
  // The fake tick source lasts one iteration, so Encode runs while it is in effect.
  for (const auto& c : cases) {
    platform::FakeTickSource ticks(c.tick);
    CPassword password;
    password.SetText(c.text);
    password.setMask(c.mask);
    EXPECT_EQ(password.Encode(), c.stored) << c.text;
  }
}

// 80 digits hold the 16-digit head plus 32 bytes, so any text up to 32 characters gives 80 digits,
// and 40 characters need 16 more.
TEST(CPassword, RoundTripsEveryLengthAroundThePadding) {
  struct Case {
    size_t length;
    size_t storedLength;
    bool endsWithBel;
  } cases[] = {{0, 80, false}, {5, 80, false}, {31, 80, true}, {32, 80, false}, {40, 96, false}};
  for (const auto& c : cases) {
    CPassword password;
    password.SetText(std::string(c.length, 'x').c_str());
    password.setMask(0xFFFFFF3B);
    const std::string stored = password.Encode();
    EXPECT_EQ(stored.size(), c.storedLength) << c.length;
    // With 31 characters, byte 31 is the BEL that ends the text, and no padding follows it. With
    // 32 characters, byte 31 is a text character.
    if (c.endsWithBel) {
      EXPECT_EQ(storedByte(stored, 31), 7) << "31 characters: BEL and no padding letter";
    }
    if (c.length == 32) {
      EXPECT_NE(storedByte(stored, 31), 7);
    }
    CPassword decoded;
    ASSERT_TRUE(decoded.Decode(stored.c_str())) << c.length;
    EXPECT_EQ(decoded.text(), std::string(c.length, 'x'));
    EXPECT_EQ(decoded.mask(), 0xFFFFFF3Bu);
  }
}

// The text and mask stay the same; only the tick moves, and the two stored forms still decode to
// the same text.
TEST(CPassword, PaddingDiffersFromOneTickToTheNext) {
  platform::FakeTickSource ticks(100);
  CPassword password;
  password.SetText("door");
  const std::string first = password.Encode();
  ticks.advance(1);
  const std::string second = password.Encode();
  EXPECT_NE(first, second);
  CPassword decoded;
  ASSERT_TRUE(decoded.Decode(second.c_str()));
  EXPECT_EQ(decoded.text(), "door");
}

// Two kinds of failure can be told apart by the mask afterwards: a malformed text leaves the mask
// as it was, and a failed checksum sets it to zero. The text is empty in both cases.
TEST(CPassword, RefusesStoredFormsThatAreNotValid) {
  platform::FakeTickSource ticks(7);
  CPassword source;
  source.SetText("Secret");
  source.setMask(0xFFFFFFF7);
  const std::string good = source.Encode();
  std::string changedDigit = good;
  // Digit 20 lies in the body after the head, so changing it keeps the text well formed and breaks
  // only the checksum.
  changedDigit[20] = changedDigit[20] == '0' ? '1' : '0';
  std::string lowerCase = good;
  lowerCase[0] = 'b';
  lowerCase[1] = 'a';  // "5B..." -> "ba...": lower-case digits

  struct Case {
    std::string stored;
    uint32_t maskAfter;  // unchanged (0x1234) for a malformed text, 0 for a failed checksum
  } cases[] = {
      {"", 0x1234}, {good.substr(0, 16), 0x1234}, {lowerCase, 0x1234},
      {good.substr(0, 30) + "G" + good.substr(31), 0x1234}, {changedDigit, 0},
  };
  for (const auto& c : cases) {
    CPassword password;
    password.setMask(0x1234);
    EXPECT_FALSE(password.Decode(c.stored.c_str())) << c.stored;
    EXPECT_EQ(password.mask(), c.maskAfter) << c.stored;
    EXPECT_EQ(password.text(), "") << c.stored;
  }
  // A null pointer is refused, and a trailing odd digit is dropped rather than rejected.
  CPassword password;
  EXPECT_FALSE(password.Decode(nullptr));
  // A last odd digit is ignored.
  EXPECT_TRUE(password.Decode((good + "A").c_str()));
  EXPECT_EQ(password.text(), "Secret");
}

// Compare matches case and spaces exactly, and a null pointer never matches.
TEST(CPassword, ComparesExactlyAndTestsRightsModulo32) {
  CPassword password;
  password.SetText("Secret");
  EXPECT_TRUE(password.Compare("Secret"));
  EXPECT_FALSE(password.Compare("secret"));
  EXPECT_FALSE(password.Compare("Secret "));
  EXPECT_FALSE(password.Compare(nullptr));

  // Mask 9 sets bits 0 and 3. A right is protected when bit (right mod 32) is set: 35 and -29 both
  // map to bit 3 and are protected, while 33 maps to bit 1 and -1 maps to bit 31, and neither is.
  password.setMask(0x00000009);
  struct Case {
    int right;
    bool isProtected;
  } cases[] = {{0, true}, {1, false}, {3, true}, {35, true}, {32, true}, {33, false}, {-29, true}, {-1, false}};
  for (const auto& c : cases) EXPECT_EQ(password.IsProtected(c.right), c.isProtected) << c.right;
}

// The dialog opens from mask 0xFFFFFFFB, which has bit 2 clear: setup checked, activating
// unchecked, termination checked. The new mask is built up from all ones, not from the old mask.
// Unchecking setup clears bits 4 to 7, activating clears bit 2, and termination clears bit 3.
TEST(CPassword, SetupDialogFillsFromTheMaskAndClearsTheUncheckedRights) {
  struct Case {
    bool setup, activating, termination;
    uint32_t mask;
  } cases[] = {
      {true, true, true, 0xFFFFFFFF},
      {false, true, true, 0xFFFFFF0F},
      {true, false, true, 0xFFFFFFFB},
      {true, true, false, 0xFFFFFFF7},
      {false, false, false, 0xFFFFFF03},  // bits 0 and 1 are never cleared
  };
  for (const auto& c : cases) {
    FakeDialogs dialogs;
    CPassword password;
    password.SetText("old");
    password.setMask(0xFFFFFFFB);
    dialogs.setupAnswer = setupOf("new", c.setup, c.activating, c.termination);
    EXPECT_EQ(password.RunSetupDialog(dialogs), CPassword::kSetupChanged);
    EXPECT_EQ(dialogs.shownSetup.input, "old");
    EXPECT_EQ(dialogs.shownSetup.repeat, "old");
    EXPECT_TRUE(dialogs.shownSetup.setup);
    EXPECT_FALSE(dialogs.shownSetup.activating);
    EXPECT_TRUE(dialogs.shownSetup.termination);
    EXPECT_EQ(password.text(), "new");
    EXPECT_EQ(password.mask(), c.mask);
  }

  // No setupAnswer means Cancel. An empty new text confirmed with OK asks for removal, and
  // RunSetupDialog keeps the old text, leaving the removal to its caller.
  FakeDialogs dialogs;
  CPassword password;
  password.SetText("old");
  EXPECT_EQ(password.RunSetupDialog(dialogs), CPassword::kSetupCancelled);
  dialogs.setupAnswer = setupOf("", true, true, true);
  EXPECT_EQ(password.RunSetupDialog(dialogs), CPassword::kSetupRemove);
  EXPECT_EQ(password.text(), "old");
}

class RightsKeeperTest : public ::testing::Test {
 protected:
  // English strings are loaded so that the error message text can be compared.
  void SetUp() override {
    res::loadServerStrings(platform::strings());
    platform::strings().setLanguage(platform::StringTable::kEnglish);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    file_ = std::filesystem::temp_directory_path() /
            (std::string("rights_") + info->name() + "_" + std::to_string(::getpid()) + ".cfg");
    std::filesystem::remove(file_);
  }
  void TearDown() override { std::filesystem::remove(file_); }

  // The default is empty, so a missing key reads as "".
  std::string storedPassword() const { return CProfile(file_.c_str()).GetString("Settings", "Password", ""); }
  void storePassword(const std::string& text, uint32_t mask) {
    CPassword password;
    password.SetText(text.c_str());
    password.setMask(mask);
    CProfile(file_.c_str()).WriteString("Settings", "Password", password.Encode().c_str(), nullptr);
  }
  std::string fileText() const {
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path file_;
  FakeDialogs dialogs_;
  // Members are built in declaration order, so dialogs_ exists before keeper_ is given it.
  KestrovaRightsKeeper keeper_{dialogs_};
};

// With no profile file at all, rights() is null and no right prompts.
TEST_F(RightsKeeperTest, WithoutAPasswordEveryRightIsGrantedWithoutAsking) {
  keeper_.LoadRights(file_);
  EXPECT_EQ(keeper_.rights(), nullptr);
  for (int right : {0, 2, 3, 4, 7}) EXPECT_TRUE(keeper_.CheckRight(right));
  EXPECT_EQ(dialogs_.prompts, 0);
}

TEST_F(RightsKeeperTest, AnInvalidStoredPasswordLeavesTheProgramUnprotected) {
  storePassword("Secret", 0xFFFFFFFF);
  std::string stored = storedPassword();
  // Changing digit 17 breaks the checksum. The keeper then runs unprotected instead of refusing.
  stored[17] = stored[17] == '0' ? '1' : '0';
  CProfile(file_.c_str()).WriteString("Settings", "Password", stored.c_str(), nullptr);
  keeper_.LoadRights(file_);
  EXPECT_EQ(keeper_.rights(), nullptr);
  EXPECT_TRUE(keeper_.CheckRight(kRightClose));
  EXPECT_EQ(dialogs_.prompts, 0);
}

TEST_F(RightsKeeperTest, AProtectedRightAsksOnceAndTakesOnlyTheExactPassword) {
  storePassword("Secret", 0xFFFFFFF7);  // closing not protected
  keeper_.LoadRights(file_);
  ASSERT_NE(keeper_.rights(), nullptr);

  EXPECT_TRUE(keeper_.CheckRight(kRightClose));
  EXPECT_EQ(dialogs_.prompts, 0);

  // One queued answer is used per check. A wrong answer shows one message and denies the right
  // without asking again.
  dialogs_.typed = {std::string("Secret"), std::nullopt, std::string("secret")};
  EXPECT_TRUE(keeper_.CheckRight(kRightActivate));
  EXPECT_FALSE(keeper_.CheckRight(kRightActivate));  // cancelled: no message
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_FALSE(keeper_.CheckRight(kRightActivate));  // wrong: one message, no retry
  EXPECT_EQ(dialogs_.prompts, 3);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0], "The password you typed is incorrect.");
}

// With no stored password, setup opens without a prompt and shows every box checked. Unchecking
// setup stores mask 0xFFFFFF0F.
TEST_F(RightsKeeperTest, SettingUpANewPasswordStoresItWithAllBoxesCheckedAtFirst) {
  dialogs_.setupAnswer = setupOf("Secret", false, true, true);
  EXPECT_TRUE(keeper_.SetupPassword(file_));
  EXPECT_EQ(dialogs_.prompts, 0);
  EXPECT_TRUE(dialogs_.shownSetup.setup && dialogs_.shownSetup.activating && dialogs_.shownSetup.termination);

  CPassword stored;
  ASSERT_TRUE(stored.Decode(storedPassword().c_str()));
  EXPECT_EQ(stored.text(), "Secret");
  EXPECT_EQ(stored.mask(), 0xFFFFFF0Fu);
  // With "Setup" unchecked the setup commands no longer ask; the password setup still does.
  for (int right : {4, 5, 6, 7}) EXPECT_TRUE(keeper_.CheckRight(right));
  EXPECT_EQ(dialogs_.prompts, 0);
  EXPECT_TRUE(keeper_.rights()->IsProtected(kRightPasswordSetup));
}

// The dialog opens with the current password. Unchecking activating stores 0xFFFFFFFB and keeps
// the text.
TEST_F(RightsKeeperTest, ChangingOnlyTheBoxesKeepsThePasswordAndStoresTheNewMask) {
  storePassword("Secret", 0xFFFFFFFF);
  keeper_.LoadRights(file_);
  dialogs_.typed = {std::string("Secret")};
  dialogs_.setupAnswer = setupOf("Secret", true, false, true);
  EXPECT_TRUE(keeper_.SetupPassword(file_));
  EXPECT_EQ(dialogs_.prompts, 1);  // right 0 asked first
  EXPECT_EQ(dialogs_.shownSetup.input, "Secret");
  CPassword stored;
  ASSERT_TRUE(stored.Decode(storedPassword().c_str()));
  EXPECT_EQ(stored.text(), "Secret");
  EXPECT_EQ(stored.mask(), 0xFFFFFFFBu);
}

// Removal deletes the key from the file and clears the loaded rights.
TEST_F(RightsKeeperTest, RemovingThePasswordDeletesTheKeyAndRemovingNoneWritesNothing) {
  storePassword("Secret", 0xFFFFFFFF);
  keeper_.LoadRights(file_);
  dialogs_.typed = {std::string("Secret")};
  dialogs_.setupAnswer = setupOf("", true, true, true);
  EXPECT_TRUE(keeper_.SetupPassword(file_));
  EXPECT_EQ(keeper_.rights(), nullptr);
  EXPECT_EQ(storedPassword(), "");
  EXPECT_EQ(fileText().find("Password"), std::string::npos);

  // With no password, both an empty OK and a Cancel return false and never create the file.
  std::filesystem::remove(file_);
  EXPECT_FALSE(keeper_.SetupPassword(file_));  // no password, OK with empty fields
  dialogs_.setupAnswer.reset();
  EXPECT_FALSE(keeper_.SetupPassword(file_));  // ... and cancelled
  EXPECT_FALSE(std::filesystem::exists(file_));
}

// A wrong password returns before the setup dialog opens. The stored form and the loaded rights
// are left as they were.
TEST_F(RightsKeeperTest, AWrongPasswordKeepsThePasswordSetupClosed) {
  storePassword("Secret", 0xFFFFFFFF);
  keeper_.LoadRights(file_);
  const std::string before = storedPassword();
  dialogs_.typed = {std::string("guess")};
  dialogs_.setupAnswer = setupOf("", true, true, true);
  EXPECT_FALSE(keeper_.SetupPassword(file_));
  EXPECT_EQ(dialogs_.setups, 0);
  EXPECT_EQ(storedPassword(), before);
  ASSERT_NE(keeper_.rights(), nullptr);
}

}  // namespace
}  // namespace core
