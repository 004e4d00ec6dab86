/*
 * Exercises the activation dialog and the headless runner against the fixture's folder. Its
 * configuration holds Door as Message1 and Message3 and Fire, switched off, as Message2, and the
 * filters are Door then Fire. Rows are therefore listed filter by filter, both Door sections
 * before Fire, which is why row index 2 is Message2. Tests press buttons by object id, read the
 * file back byte for byte, capture stderr for headless runs, and use ScriptedAnswers to read back
 * the message boxes the dialog raised.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "about_dlg.h"
#include "activation_app.h"
#include "activation_dlg.h"
#include "dialog_fixture.h"
#include "platform/ui/message_box.h"

namespace activate {
namespace {

// One list row as the tests compare it: text, check state and section number.
struct Row {
  std::string text;
  bool checked;
  int message;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rowsOf(QListWidget& list) {
  std::vector<Row> rows;
  for (int i = 0; i < list.count(); ++i) {
    const QListWidgetItem& item = *list.item(i);
    rows.push_back({item.text().toStdString(), item.checkState() == Qt::Checked,
                    item.data(CActivationDlg::kMessageRole).toInt()});
  }
  return rows;
}

QPushButton* buttonById(QDialog& dialog, const char* id) { return dialog.findChild<QPushButton*>(id); }

TEST_F(TellamireTest, ListsTheFilteredMessagesWithTheirFlags) {
  CActivationDlg dialog(settings());
  EXPECT_EQ(dialog.objectName(), "102");
  EXPECT_EQ(dialog.windowTitle(), "Kestrova Aktivierung");
  EXPECT_FALSE(dialog.windowIcon().isNull());
  ASSERT_NE(dialog.findChild<QListWidget*>("1000"), nullptr);
  ASSERT_NE(buttonById(dialog, "1"), nullptr);
  EXPECT_EQ(buttonById(dialog, "1")->text(), "OK");
  ASSERT_NE(buttonById(dialog, "2"), nullptr);
  EXPECT_EQ(buttonById(dialog, "2")->text(), "Abbrechen");
  const auto labels = dialog.findChildren<QLabel*>();
  // Exactly two labels: the Filter caption and the reason label, which exists even while hidden.
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels.front()->text(), "&Filter:");
  EXPECT_FALSE(dialog.reasonLabel().isVisibleTo(&dialog)) << "rows found: no reason to give";

  // Message1 has no Active key and so reads as checked; Message2 has Active=0.
  const std::vector<Row> expected{{"Door", true, 1}, {"Door", true, 3}, {"Fire", false, 2}};
  EXPECT_EQ(rowsOf(dialog.checkList()), expected);
}

TEST_F(TellamireTest, OkWritesEveryRowAndCancelLeavesTheFileAlone) {
  {
    CActivationDlg dialog(settings());
    dialog.checkList().item(0)->setCheckState(Qt::Unchecked);
    dialog.checkList().item(2)->setCheckState(Qt::Checked);
    buttonById(dialog, "2")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(read("Kestrova.cfg"), kDoorFireDoor) << "Abbrechen must leave every byte";
  }
  CActivationDlg dialog(settings());
  dialog.checkList().item(0)->setCheckState(Qt::Unchecked);
  dialog.checkList().item(2)->setCheckState(Qt::Checked);
  buttonById(dialog, "1")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Only Active keys change. Message1 gains Active=0, Message2's 0 becomes 1, and Message3 gains
  // Active=1 for its untouched check. The comment, blank lines and CRLF endings stay.
  EXPECT_EQ(read("Kestrova.cfg"),
            "; edited by hand\r\n[Settings]\r\nAutoActivate=1\r\n\r\n"
            "[Message1]\r\nName=Door\r\nLeftTrigger=DOOR\r\nActive=0\r\n\r\n"
            "[Message2]\r\nName=Fire\r\nLeftTrigger=FIRE\r\nActive=1\r\n\r\n"
            "[Message3]\r\nName=Door\r\nMidTrigger1=door\r\nActive=1\r\n");
}

TEST_F(TellamireTest, OkThatCannotWriteSaysSoAndStaysOpen) {
  // A folder in place of the lock file makes the write fail, and WriteFailureReason names the lock
  // because it is not a regular file.
  std::filesystem::create_directory(path("Kestrova.cfg.lock"));  // no write can take its lock
  platform::ui::ScriptedAnswers answers;
  CActivationDlg dialog(settings());
  // Shown first, so that isVisible after the failed OK shows that the dialog stayed open.
  dialog.show();
  buttonById(dialog, "1")->click();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].text, "Die Datei \"" + path("Kestrova.cfg") +
                                         "\" konnte nicht geschrieben werden: die Sperrdatei \"" +
                                         path("Kestrova.cfg.lock") + "\" ist nicht zu benutzen.");
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.writeFailed());
  EXPECT_EQ(read("Kestrova.cfg"), kDoorFireDoor);
}

// The operator at the keyboard: Space switches the current row, the arrow keys move, Return
// presses OK; what reaches the file is what the boxes showed.
TEST_F(TellamireTest, KeyboardSwitchesRowsAndReturnWrites) {
  CActivationDlg dialog(settings());
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // Focus must start on the list so Space toggles row 0, which fillList made current.
  ASSERT_EQ(QApplication::focusWidget(), &dialog.checkList());
  const auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
  key(Qt::Key_Space);  // Door (Message1) off
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Space);  // Fire (Message2) on
  key(Qt::Key_Tab);    // to OK
  key(Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(read("Kestrova.cfg"),
            "; edited by hand\r\n[Settings]\r\nAutoActivate=1\r\n\r\n"
            "[Message1]\r\nName=Door\r\nLeftTrigger=DOOR\r\nActive=0\r\n\r\n"
            "[Message2]\r\nName=Fire\r\nLeftTrigger=FIRE\r\nActive=1\r\n\r\n"
            "[Message3]\r\nName=Door\r\nMidTrigger1=door\r\nActive=1\r\n");
}

TEST_F(TellamireTest, AnEmptyListShowsWhyAndTheProgramEndsWithOne) {
  // Path names a folder that does not exist, so no rows are found and findProblem stops at
  // FolderMissing.
  write("Tellamire.cfg", "[Settings]\nPath=" + dir_ + "/elsewhere\nFilter1=Door\n");
  const std::string reason =
      "Den Ordner \"" + dir_ + "/elsewhere\" (Path in \"" + path("Tellamire.cfg") + "\") gibt es nicht.";
  {
    CActivationDlg dialog(settings());
    EXPECT_EQ(dialog.checkList().count(), 0);
    EXPECT_TRUE(dialog.reasonLabel().isVisibleTo(&dialog));
    EXPECT_EQ(dialog.reasonLabel().text().toStdString(), reason);
  }
  CActivationApp app;
  // Even OK cannot change the outcome: Run returns 1 whenever the list has a problem.
  app.setScript("OK\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(app.Run(settings()), 1);
  const std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("[Tellamire] " + reason + "\n"), std::string::npos) << shown;
}


TEST_F(TellamireTest, NamesRowsWhoseMessagesChangedWhileTheDialogWasOpen) {
  platform::ui::ScriptedAnswers answers;
  CActivationDlg dialog(settings());
  // Rewritten after the dialog read it: Message2 is now Gas and Message3 is gone, so only the Door
  // row for Message1 still matches.
  write("Kestrova.cfg", "[Message1]\nName=Door\n[Message2]\nName=Gas\n");
  buttonById(dialog, "1")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].text,
            "Die Konfiguration wurde inzwischen ge\xE4ndert. Nicht geschrieben wurde die Aktivierung von:\n"
            "Door (Message3)\nFire (Message2)");
  // Only Message1 gained Active=1; the rewritten file keeps its LF endings and Message2 gets no
  // key.
  EXPECT_EQ(read("Kestrova.cfg"), "[Message1]\nName=Door\nActive=1\n[Message2]\nName=Gas\n");
}

TEST_F(TellamireTest, ContextMenuShowsTheAboutBox) {
  CActivationDlg dialog(settings());
  EXPECT_EQ(dialog.contextMenuPolicy(), Qt::ActionsContextMenu);
  const auto actions = dialog.actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_TRUE(actions[0]->isSeparator());
  EXPECT_EQ(actions[1]->objectName(), "16");
  EXPECT_EQ(actions[1]->text(), "Inf&o über Tellamire...");

  QString shownTitle;
  // The about box runs its own exec loop, so the check is queued to run inside that loop and
  // closes the box with its OK.
  QTimer::singleShot(0, [&] {
    auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(about, nullptr);
    shownTitle = about->windowTitle();
    EXPECT_EQ(about->objectName(), "100");
    about->findChild<QPushButton*>("1")->click();
  });
  // trigger() returns only after the about box closed, so shownTitle is set by then.
  actions[1]->trigger();
  EXPECT_EQ(shownTitle, "Info über Kestrova Aktivierung");
}

TEST_F(TellamireTest, HeadlessRunFollowsItsScript) {
  const struct {
    const char* script;
    std::string expected;
  } cases[] = {
      {"1=0\n3=1\nOK\n",
       "; edited by hand\r\n[Settings]\r\nAutoActivate=1\r\n\r\n"
       "[Message1]\r\nName=Door\r\nLeftTrigger=DOOR\r\nActive=0\r\n\r\n"
       "[Message2]\r\nName=Fire\r\nLeftTrigger=FIRE\r\nActive=1\r\n\r\n"
       "[Message3]\r\nName=Door\r\nMidTrigger1=door\r\nActive=1\r\n"},
      {"1=0\nAbbrechen\nOK\n", kDoorFireDoor},
      {"1=0\n", kDoorFireDoor},   // no OK: cancelled
      {"9=1\nx\n", kDoorFireDoor},  // unknown lines are reported and skipped
      {"", kDoorFireDoor},
  };
  // Each case restores the fixture's file and expects exit code 0: a cancel and a successful OK
  // both count as success.
  for (const auto& c : cases) {
    write("Kestrova.cfg", kDoorFireDoor);
    CActivationApp app;
    app.setScript(c.script);
    EXPECT_EQ(app.Run(settings()), 0);
    EXPECT_EQ(read("Kestrova.cfg"), c.expected) << c.script;
  }
}

// A headless OK that cannot write says why on stderr and ends the program with 1.
TEST_F(TellamireTest, HeadlessOkThatCannotWriteEndsWithOne) {
  // Read-only for everyone, so WriteFailureReason stops at its first check and reports the file as
  // write-protected.
  std::filesystem::permissions(path("Kestrova.cfg"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
  CActivationApp app;
  app.setScript("1=0\nOK\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(app.Run(settings()), 1);
  const std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("konnte nicht geschrieben werden: die Datei ist schreibgesch\xC3\xBCtzt."), std::string::npos)
      << shown;
  // The headless path reports that accept() did not close the dialog, then rejects it.
  EXPECT_NE(shown.find("[Tellamire] -> nicht geschrieben"), std::string::npos) << shown;
  EXPECT_EQ(read("Kestrova.cfg"), kDoorFireDoor);
}

TEST(CActivationApp, KeepsItsSettingsBesideTheProgram) {
  const std::string file = CActivationApp::SettingsFile();
  // The test binary's own name with .cfg, since SettingsFile derives from the running program's
  // path.
  EXPECT_EQ(file.substr(file.rfind('/') + 1), "tellamire_app_tests.cfg");
}

}  // namespace
}  // namespace activate
