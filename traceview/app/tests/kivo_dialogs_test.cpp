/*
 * Tests for Kivo's dialogs, built directly in code rather than through the main window. Each
 * control is found by the number it carries as its object name, using the helper below. The tests
 * click or fill those controls, then read the dialog's example text, its options or its getters.
 * The last test calls the `QtKivoDialogs` front end with no runner set and checks that each dialog
 * reports cancel.
 */
#include "kivo_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

namespace kivo {
namespace {

// Finds a dialog's child by its object name, which is the control's number written in decimal; for
// example, 1003 looks up the child named "1003".
template <typename T>
T* control(QDialog& dialog, int id) {
  return dialog.findChild<T*>(QString::number(id));
}

TEST(KivoDialogs, SerialDataExampleFollowsTheBoxes) {
  // The four options are, in order: ASCII, hide brackets, control names and new line. This order
  // matches the serial-data result checked in the typing test.
  CSerDataDlg dialog(nullptr, {true, true, true, true});
  EXPECT_EQ(dialog.objectName(), "102");
  EXPECT_EQ(dialog.windowTitle(), "Serial Data Display Setup");
  EXPECT_EQ(dialog.exampleText(), "AT E1 V1 Q0<CR>\n[CR][LF]OK[CR][LF]");
  // Clicking 1000 turns ASCII off. The hide-brackets box is then both disabled and cleared, so
  // `options()` reports it as off.
  control<QCheckBox>(dialog, 1000)->click();  // ASCII off: brackets can no longer be hidden
  EXPECT_FALSE(control<QCheckBox>(dialog, 1003)->isEnabled());
  EXPECT_FALSE(control<QCheckBox>(dialog, 1003)->isChecked());
  control<QCheckBox>(dialog, 1004)->click();  // no new line between the directions
  control<QCheckBox>(dialog, 1001)->click();
  // With all four boxes off, every byte is shown as hex, with `<>` for one direction and `[]` for
  // the other, and nothing separates the two directions.
  EXPECT_EQ(dialog.exampleText(), "<41><54><20><45><31><20><56><31><20><51><30><0D>[0D][0A][4F][4B][0D][0A]");
  EXPECT_EQ(dialog.options(), (SerialDataOptions{false, false, false, false}));
  // Turning ASCII back on enables box 1003 again. It stays unchecked.
  control<QCheckBox>(dialog, 1000)->click();
  EXPECT_TRUE(control<QCheckBox>(dialog, 1003)->isEnabled());
}

// Every line of every example fits the example field: a line broken inside a token ("<2" and
// "0>" on two lines) would show bytes the trace never shows.
TEST(KivoDialogs, SerialDataExampleNeverBreaksAToken) {
  // Bit 0 of `combination` gives the first option and bit 3 the fourth. For example, 12 (8|4)
  // turns on control names and new line and leaves ASCII and hide brackets off.
  for (int combination = 0; combination < 16; ++combination) {
    const SerialDataOptions options{(combination & 1) != 0, (combination & 2) != 0, (combination & 4) != 0,
                                    (combination & 8) != 0};
    CSerDataDlg dialog(nullptr, options);
    // The dialog is shown and its events are run first, so the viewport has its final width and
    // the text is laid out before it is measured.
    dialog.show();
    QCoreApplication::processEvents();
    QPlainTextEdit& example = dialog.example();
    const QStringList lines = example.toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
      EXPECT_LE(example.fontMetrics().horizontalAdvance(line), example.viewport()->width()) << line.toStdString();
    }
    // A block laid out as more than one line would mean Qt wrapped it, even if every measured line
    // fits.
    for (QTextBlock block = example.document()->begin(); block.isValid(); block = block.next()) {
      EXPECT_EQ(block.layout()->lineCount(), 1) << block.text().toStdString();
    }
    EXPECT_EQ(example.horizontalScrollBar()->maximum(), 0) << combination;
    if (combination == 12) {  // brackets, hex codes, control names, a new line: for people to look at
      EXPECT_TRUE(dialog.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/kivo_serial_data.png")));
    }
  }
}

TEST(KivoDialogs, OtherDialogsGiveBackWhatWasEntered) {
  // The "\r\n" handed to the dialog appears as "\n" in the editor. `lines()` turns each "\n" back
  // into "\r\n" and keeps empty lines.
  CMarkerDlg marker(nullptr, "one\r\ntwo", false);
  EXPECT_EQ(control<QPlainTextEdit>(marker, 1006)->toPlainText(), "one\ntwo");
  control<QPlainTextEdit>(marker, 1006)->setPlainText("a\n\nb");
  control<QCheckBox>(marker, 1009)->setChecked(true);
  EXPECT_EQ(marker.lines(), "a\r\n\r\nb");
  EXPECT_TRUE(marker.stop());

  CSaveTriggerDlg trigger(nullptr, "DUMP", true);
  EXPECT_EQ(trigger.windowTitle(), "Save Trace Trigger");
  control<QComboBox>(trigger, 1003)->setEditText(" Fehler ");
  // `text()` returns the edit text with its edge blanks unchanged.
  EXPECT_EQ(trigger.text(), " Fehler ");
  EXPECT_TRUE(trigger.clear());

  CLogToFileDlg log(nullptr, "/var/log/k_20260309.txt", true);
  EXPECT_EQ(control<QLineEdit>(log, 1006)->text(), "/var/log/k_20260309.txt");
  control<QCheckBox>(log, 1007)->setChecked(false);
  EXPECT_FALSE(log.daily());
  EXPECT_NE(log.findChild<QWidget*>("1008"), nullptr);
}

// This `QtKivoDialogs` has no runner. Both calls return false and leave their arguments alone, for
// example `path` stays "x".
TEST(KivoDialogs, WithoutADisplayEveryDialogIsCancelled) {
  QtKivoDialogs dialogs;
  std::string path = "x";
  bool daily = false;
  EXPECT_FALSE(dialogs.LogToFile(path, daily));
  SerialDataOptions options;
  EXPECT_FALSE(dialogs.SerialData(options));
  EXPECT_EQ(path, "x");
}

}  // namespace
}  // namespace kivo
