/*
 * Tests for the two password dialogs, driven by calls and by typed keys. CSetupPasswordDlg starts
 * from a values struct (input, repeat and three flags), keeps its three boxes in step with the
 * flags, and accepts only when input and repeat match exactly and every character fits
 * Windows-1252. CEnterPasswordDlg has one password field and only an OK button. The messages a
 * dialog raises are read from a ScriptedAnswers made before the action. The refusal text is
 * checked in English, German and French.
 */
#include "password_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/rights.h"
#include "keyboard.h"
#include "platform/string_table.h"
#include "platform/ui/message_box.h"

namespace kestrova {
namespace {

// Finds a dialog control by its object name. A missing control records a failure but still returns
// null, so a caller that dereferences must ASSERT first.
template <typename Control>
Control* control(QWidget& dialog, const char* id) {
  auto* found = dialog.findChild<Control*>(QString::fromLatin1(id));
  EXPECT_NE(found, nullptr) << id;
  return found;
}

// A mismatch keeps the dialog open with exactly one message. Once the texts match, accepting
// succeeds without a second message, and values() reports the current state of the boxes, not the
// state they started in.
TEST(CSetupPasswordDlg, ShowsTheValuesAndStaysOpenWithMessage4121WhileInputAndRepeatDiffer) {
  // The values map in order to input, repeat, setup, activating and termination, which the box
  // checks below confirm as true, false, true.
  CSetupPasswordDlg dialog(nullptr, {"Secret", "Secret", true, false, true});
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Password Setup");
  EXPECT_EQ(dialog.objectName().toStdString(), "30728");
  auto* input = control<QLineEdit>(dialog, "1092");
  auto* repeat = control<QLineEdit>(dialog, "1093");
  ASSERT_TRUE(input && repeat);
  EXPECT_EQ(input->echoMode(), QLineEdit::Password);
  EXPECT_EQ(repeat->echoMode(), QLineEdit::Password);
  EXPECT_EQ(input->text().toStdString(), "Secret");
  struct Box {
    const char* id;
    const char* text;
    bool checked;
  } boxes[] = {{"1094", "&Setup (All functions of menu Tools)", true},
               {"1095", "&Activating", false},
               {"1096", "&Program termination", true}};
  for (const auto& b : boxes) {
    auto* box = control<QCheckBox>(dialog, b.id);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), b.text);
    EXPECT_EQ(box->isChecked(), b.checked) << b.id;
  }
  EXPECT_NE(control<QPushButton>(dialog, "1"), nullptr);
  EXPECT_NE(control<QPushButton>(dialog, "2"), nullptr);

  platform::ui::ScriptedAnswers answers;
  repeat->setText("secret");  // differs in case only: still a mismatch
  // accept() runs the check; on a mismatch the result never becomes Accepted.
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].text, platform::strings().load(core::kStringPasswordMismatch));

  repeat->setText("Secret");
  control<QCheckBox>(dialog, "1094")->setChecked(false);
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Still one message: the successful accept raised none.
  EXPECT_EQ(answers.shown().size(), 1u);
  const core::PasswordSetupValues values = dialog.values();
  EXPECT_EQ(values.input, "Secret");
  EXPECT_FALSE(values.setup);
  EXPECT_FALSE(values.activating);
  EXPECT_TRUE(values.termination);
}

TEST(CEnterPasswordDlg, HasOnlyThePasswordFieldAndOkAndEscapeCancels) {
  CEnterPasswordDlg dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Please Enter Your Password");
  EXPECT_EQ(dialog.objectName().toStdString(), "30729");
  auto* password = control<QLineEdit>(dialog, "1095");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // One push button only: there is no Cancel, so Escape is the way to reject.
  EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 1);
  EXPECT_NE(control<QPushButton>(dialog, "1"), nullptr);

  // Shown so that the key event reaches the dialog and isVisible() means something afterwards.
  dialog.show();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
}

// Stored and compared as Windows-1252, "ΩΩ" would be the password "??": both dialogs refuse
// characters outside that set with a message in the user's language, and stay open.
TEST(PasswordDialogs, RefuseCharactersOutsideWindows1252) {
  const struct {
    const char* text;  // UTF-8, as typed
    bool refused;
  } cases[] = {{"ΩΩ", true}, {"abc日", true}, {"a😀", true}, {"Müller €5 ?", false}};
  const struct {
    platform::StringTable::LanguageId language;
    const char* start;
  } languages[] = {{platform::StringTable::kEnglish, "The password may only contain characters"},
                   {platform::StringTable::kGerman, "Das Kennwort darf nur Zeichen"},
                   {platform::StringTable::kFrench, "Le mot de passe ne peut contenir"}};
  // The table's language is shared by later tests, so it is put back after the loop.
  const auto saved = platform::strings().language();
  for (const auto& l : languages) {
    platform::strings().setLanguage(l.language);
    for (const auto& c : cases) {
      platform::ui::ScriptedAnswers answers;
      CSetupPasswordDlg setup(nullptr, {"", "", true, true, true});
      control<QLineEdit>(setup, "1092")->setText(QString::fromUtf8(c.text));
      control<QLineEdit>(setup, "1093")->setText(QString::fromUtf8(c.text));
      setup.accept();
      CEnterPasswordDlg enter;
      control<QLineEdit>(enter, "1095")->setText(QString::fromUtf8(c.text));
      enter.accept();
      EXPECT_EQ(setup.result() == QDialog::Accepted, !c.refused) << c.text;
      EXPECT_EQ(enter.result() == QDialog::Accepted, !c.refused) << c.text;
      // A refused text raises two messages, one from each dialog; an accepted one raises none.
      ASSERT_EQ(answers.shown().size(), c.refused ? 2u : 0u) << c.text;
      // rfind with position 0 is true only when the message starts with the language's prefix.
      for (const auto& shown : answers.shown()) EXPECT_EQ(shown.text.rfind(l.start, 0), 0u) << shown.text;
    }
  }
  platform::strings().setLanguage(saved);
}

// Typed as an operator types: Tab from Input to Repeat, Space on the boxes, Return for OK; a
// character outside Windows-1252 keeps the dialog open.
TEST(PasswordDialogs, TakeWhatIsTypedAndReturnIsOk) {
  // Empty texts and all three boxes checked.
  CSetupPasswordDlg setup(nullptr, {"", "", true, true, true});
  test::showActive(setup);
  test::typeInto(setup, "1092", QString::fromUtf8("Müller5"));
  test::press(Qt::Key_Tab);
  test::type(QString::fromUtf8("Müller5"));
  // The second Tab lands on the first box, whose Space unchecks it, so setup comes back false.
  test::press(Qt::Key_Tab);
  ASSERT_EQ("1094", test::focusedId());
  test::press(Qt::Key_Space);
  test::press(Qt::Key_Return);
  EXPECT_EQ(setup.result(), QDialog::Accepted);
  // The value is held as Windows-1252 bytes: "ü" becomes the single byte 0xFC, so the string is
  // seven bytes, not eight.
  EXPECT_EQ(setup.values().input, "M\xFCller5");
  EXPECT_EQ(setup.values().repeat, "M\xFCller5");
  EXPECT_FALSE(setup.values().setup);

  // Made before the entry dialog so that its refusal message is counted.
  platform::ui::ScriptedAnswers answers;
  CEnterPasswordDlg enter;
  test::showActive(enter);
  ASSERT_EQ("1095", test::focusedId());
  test::type(QString::fromUtf8("ΩΩ"));
  test::press(Qt::Key_Return);
  // A refused Return leaves the dialog open.
  EXPECT_TRUE(enter.isVisible());
  EXPECT_EQ(answers.shown().size(), 1u);
  test::typeInto(enter, "1095", "Secret");
  test::press(Qt::Key_Return);
  EXPECT_EQ(enter.result(), QDialog::Accepted);
  EXPECT_FALSE(enter.isVisible());
}

}  // namespace
}  // namespace kestrova
