// The setup dialogs and the message editor as a user sees them: their controls by id, what they
// show, and what they give back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app_test_support.h"
#include "io_overview_dlg.h"
#include "message_editor_dlg.h"
#include "platform/string_table.h"
#include "platform/ui/message_box.h"
#include "setup_dialog_test_support.h"
#include "setup_general_dlg.h"
#include "setup_messages_dlg.h"
#include "setup_outputs_dlg.h"
#include "setup_ports_dlg.h"

namespace kestrova {
namespace {

using test::control;
using test::whenDialog;

// Collects the item texts in list order; an empty box gives an empty list.
QStringList itemsOf(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

TEST(CEditMessageDlg, OffersTheServersReceiversOnceAndKeepsATypedReceiver) {
  test::RecordingPagingServer paging;
  // A name keeps only the text before a dot or bracket, so "Service.A1[2]" lists as "Service".
  paging.reply = "Smith[1]|Service.A1[2]|Night.2[3]";  // the groups answer the same: no doubles
  CEditMessageDlg dialog(nullptr, paging.query());
  setup::MessageEditorValues values;
  values.Name = "Door";
  values.Receiver = "Typed Receiver";
  dialog.SetValues(values);
  dialog.OnInitDialog();
  // OnInitDialog asks for the receivers first and for the groups second.
  EXPECT_EQ((std::vector<std::string>{"[GetValue(Setup.Receivers)]", "[GetValue(Setup.Groups)]"}), *paging.commands);
  auto* receiver = control<QComboBox>(dialog, "1003");
  ASSERT_NE(nullptr, receiver);
  EXPECT_TRUE(receiver->isEditable());
  // Sorted, and each name appears once even though both replies carried all three.
  EXPECT_EQ((QStringList{"Night", "Service", "Smith"}), itemsOf(receiver));
  EXPECT_EQ("Typed Receiver", receiver->currentText());
  // "smith" differs from "Smith" only in case and is not added again, while "Abbot" sorts to the
  // front.
  dialog.AddReceiverReply("Abbot[4]|smith[5]");  // a reply that comes later
  EXPECT_EQ((QStringList{"Abbot", "Night", "Service", "Smith"}), itemsOf(receiver));
  EXPECT_EQ("Typed Receiver", receiver->currentText());
  dialog.accept();
  EXPECT_EQ(QDialog::Accepted, dialog.result());
  EXPECT_EQ("Typed Receiver", dialog.GetValues().Receiver);

  // A query that fails with an error code leaves the list empty without stopping OnInitDialog.
  CEditMessageDlg unreachable(
      nullptr, core::ImmediatePagingQuery([](std::unique_ptr<core::ISorvane>&) { return platform::HRESULT(0x80040154); }));
  unreachable.OnInitDialog();
  EXPECT_EQ(0, control<QComboBox>(unreachable, "1003")->count()) << "no paging server: an empty list";
}

TEST(CEditMessageDlg, RepliesThatComeWhileTheUserTypesKeepTheTextCaretAndSelection) {
  // The replies wait until the test hands them over, as replies of the sending thread do.
  std::vector<std::pair<std::string, core::PagingReply>> waiting;
  // Keeps each command with its callback instead of answering, so replies arrive only when answer
  // is called.
  const core::PagingQuery later = [&waiting](std::string command, core::PagingReply done) {
    waiting.emplace_back(std::move(command), std::move(done));
  };
  // Answers the oldest waiting query with S_OK and returns its command, so the test can see which
  // query was answered.
  const auto answer = [&waiting](const std::string& reply) {
    auto [command, done] = std::move(waiting.front());
    waiting.erase(waiting.begin());
    done(platform::S_OK, reply);
    return command;
  };
  auto dialog = std::make_unique<CEditMessageDlg>(nullptr, later);
  dialog->OnInitDialog();
  auto* receiver = control<QComboBox>(*dialog, "1003");
  EXPECT_EQ(0, receiver->count()) << "the dialog is open before any reply";
  receiver->lineEdit()->setText("Smith Jones");
  receiver->lineEdit()->setCursorPosition(3);

  // Only the receivers query was sent; the groups query follows once this answer arrives.
  EXPECT_EQ(core::kReceiversQuery, answer("Smith[1]|Jones[2]"));
  EXPECT_EQ((QStringList{"Jones", "Smith"}), itemsOf(receiver));
  EXPECT_EQ("Smith Jones", receiver->currentText());
  EXPECT_EQ(3, receiver->lineEdit()->cursorPosition());
  EXPECT_FALSE(receiver->lineEdit()->hasSelectedText());

  receiver->lineEdit()->setSelection(7, -3);  // "h J" selected leftwards, the caret at 4
  EXPECT_EQ(core::kGroupsQuery, answer("Night[3]"));
  EXPECT_EQ((QStringList{"Jones", "Night", "Smith"}), itemsOf(receiver));
  // The merge of the reply keeps a leftward selection and the caret at its left end.
  EXPECT_EQ("h J", receiver->lineEdit()->selectedText());
  EXPECT_EQ(4, receiver->lineEdit()->cursorPosition());
  EXPECT_TRUE(waiting.empty());

  // Closed before the server answered: the late reply finds no dialog and is dropped.
  dialog->OnInitDialog();
  dialog.reset();
  // The reopened dialog asked only for the receivers, and that query is still waiting when the
  // dialog is destroyed.
  ASSERT_EQ(1u, waiting.size());
  answer("Late[4]");
  // Answering the late reply sends no groups query, because the dialog it would go to is gone.
  EXPECT_TRUE(waiting.empty()) << "no further question for a dialog that has gone";
}

TEST(CEditMessageDlg, ASyntaxFaultPutsTheCaretThereAndShowsNoMessage) {
  // Records every message box instead of showing it; the final check proves that the fault was
  // shown only by the caret.
  platform::ui::ScriptedAnswers answers;
  CEditMessageDlg dialog(nullptr, {});
  setup::MessageEditorValues values;
  values.Name = "Fire";
  values.Text = "Fire in {{1 +}} now";
  dialog.SetValues(values);
  dialog.OnInitDialog();
  dialog.accept();
  EXPECT_NE(QDialog::Accepted, dialog.result());
  // The expected position comes from the same checker on the same values, so no offset is written
  // into the test.
  const setup::SyntaxFault textFault = setup::CheckMessageSyntax(values);
  const QTextCursor caret = control<QPlainTextEdit>(dialog, "1004")->textCursor();
  EXPECT_EQ(textFault.position, caret.position());
  EXPECT_FALSE(caret.hasSelection());

  // Text and Receiver are now both faulty; the checker reports the Receiver, and the caret goes
  // into the receiver box with nothing selected.
  values.Receiver = "x{{(}}";
  dialog.SetValues(values);
  dialog.OnInitDialog();
  dialog.accept();
  EXPECT_NE(QDialog::Accepted, dialog.result());
  const setup::SyntaxFault receiverFault = setup::CheckMessageSyntax(values);
  ASSERT_EQ(setup::SyntaxFault::Field::Receiver, receiverFault.field);
  QLineEdit* field = control<QComboBox>(dialog, "1003")->lineEdit();
  EXPECT_EQ(receiverFault.position, field->cursorPosition());
  EXPECT_FALSE(field->hasSelectedText());
  EXPECT_TRUE(answers.shown().empty());
}

TEST(CSetupGeneralDlg, ShowsSecondsKeepsATypedEndAndEnablesTheTimeOutsWithTheirBoxes) {
  setup::GeneralSetupValues values = setup::GeneralSetupValues::of({});
  values.MultilineTimeout = "15";
  values.EndOfMessage = "\\r";
  values.MoreLineMessages = false;
  values.UseLineTimeout = true;
  CSetupGeneralDlg dialog(nullptr, values);
  auto* within = control<QComboBox>(dialog, "1046");
  auto* end = control<QComboBox>(dialog, "1051");
  ASSERT_TRUE(within && end);
  EXPECT_EQ("15", within->currentText());
  // "\\r" is not one of the two presets: it stays as edit text with no item selected.
  EXPECT_EQ((QStringList{"\\n", "\\r\\n"}), itemsOf(end));
  EXPECT_EQ("\\r", end->currentText());
  EXPECT_EQ(-1, end->currentIndex());
  // Box 1046 follows MoreLineMessages (false here) and turns on with checkbox 1018; box 1047
  // follows UseLineTimeout, which is true.
  EXPECT_FALSE(within->isEnabled());
  EXPECT_TRUE(control<QComboBox>(dialog, "1047")->isEnabled());
  EXPECT_EQ(143, control<QLabel>(dialog, "1019")->property("icon").toInt());
  control<QCheckBox>(dialog, "1018")->setChecked(true);
  EXPECT_TRUE(within->isEnabled());
  EXPECT_EQ(144, control<QLabel>(dialog, "1019")->property("icon").toInt());
  control<QCheckBox>(dialog, "1040")->setChecked(false);
  EXPECT_EQ(213, control<QLabel>(dialog, "1039")->property("icon").toInt());

  // The seconds text "2" is applied as 2000; a non-number such as "x" is applied as 0.
  within->setEditText("2");
  core::KestrovaSettings settings;
  dialog.values().applyTo(settings);
  EXPECT_EQ(2000, settings.MultilineTimeout);
  EXPECT_EQ("\\r", settings.EndOfMessage);
  within->setEditText("x");
  dialog.values().applyTo(settings);
  EXPECT_EQ(0, settings.MultilineTimeout);
}

TEST(CSetupMessagesDlg, NewWithNothingSelectedDeleteOfTheOnlyOneAndMovesKeepTheSelection) {
  // With an empty list, buttons 4 to 7 start disabled.
  CSetupMessagesDlg dialog(nullptr, {}, {});
  auto* list = control<QListWidget>(dialog, "1000");
  ASSERT_NE(nullptr, list);
  for (const char* id : {"4", "5", "6", "7"}) EXPECT_FALSE(control<QPushButton>(dialog, id)->isEnabled()) << id;

  // Button 3 opens editor "311"; the watch fills in a name and the trigger "ALARM" and accepts.
  const auto addMessage = [&](const char* name) {
    auto watch = whenDialog("311", [name](QDialog& editor) {
      control<QLineEdit>(editor, "1016")->setText(name);
      control<QLineEdit>(editor, "1002")->setText("ALARM");
      editor.accept();
    });
    control<QPushButton>(dialog, "3")->click();
  };
  addMessage("first");
  ASSERT_EQ(1, list->count());
  // The list shows the name and trigger separated by a tab, and a new message starts checked.
  EXPECT_EQ("first\tALARM", list->item(0)->text());
  EXPECT_EQ(Qt::Checked, list->item(0)->checkState());
  control<QPushButton>(dialog, "5")->click();  // the only one
  EXPECT_EQ(0, list->count());
  for (const char* id : {"4", "5", "6", "7"}) EXPECT_FALSE(control<QPushButton>(dialog, id)->isEnabled()) << id;

  // With nothing selected, "a" goes to the top, giving a, b; "after a" is inserted after the
  // selected "a" and becomes selected: a, after a, b at row 1.
  addMessage("b");
  list->setCurrentRow(-1);
  addMessage("a");  // nothing selected: at the top
  addMessage("after a");
  ASSERT_EQ(3, list->count());
  EXPECT_EQ(0, list->item(0)->text().indexOf("a\t"));
  EXPECT_EQ(1, list->currentRow());
  // Moving down gives a, b, after a; at the last row the down button turns off.
  control<QPushButton>(dialog, "7")->click();  // down
  EXPECT_EQ(2, list->currentRow());
  EXPECT_TRUE(list->item(2)->text().startsWith("after a"));
  EXPECT_FALSE(control<QPushButton>(dialog, "7")->isEnabled());
  control<QPushButton>(dialog, "6")->click();  // up
  EXPECT_EQ(1, list->currentRow());
  // Unchecking a row in the list updates the model directly.
  list->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(dialog.model().IsChecked(0));
}

TEST(CEditOutputDlg, SerialListsOnlyForAComPortAndNewOutputsGetTheSmallestFreeId) {
  CEditOutputDlg editor(nullptr, setup::OutputEditorValues::ofNew());
  auto* port = control<QComboBox>(editor, "1000");
  ASSERT_NE(nullptr, port);
  // A new output starts on LPT1 with all five serial lists off and nothing chosen in 122.
  EXPECT_EQ("LPT1", port->currentText());
  for (const char* id : {"1001", "122", "123", "124", "125"}) EXPECT_FALSE(control<QComboBox>(editor, id)->isEnabled());
  EXPECT_EQ(-1, control<QComboBox>(editor, "122")->currentIndex());
  // Index 2 enables all five serial lists; index 11 disables 1001 again.
  port->setCurrentIndex(2);
  for (const char* id : {"1001", "122", "123", "124", "125"}) EXPECT_TRUE(control<QComboBox>(editor, id)->isEnabled());
  port->setCurrentIndex(11);
  EXPECT_FALSE(control<QComboBox>(editor, "1001")->isEnabled());

  core::COutPortArray outputs;
  // Ids 1, 2 and 4 are taken, so the new output gets 3, the smallest free id, rather than 5.
  for (int32_t id : {1, 2, 4}) {
    outputs.push_back(std::make_unique<core::COutPort>());
    outputs.back()->Id = id;
    outputs.back()->Name = "Out" + std::to_string(id);
  }
  CSetupOutputsDlg setup(nullptr, outputs);
  auto watch = whenDialog("108", [](QDialog& edit) {
    control<QLineEdit>(edit, "1016")->setText("New");
    edit.accept();
  });
  control<QPushButton>(setup, "3")->click();
  ASSERT_EQ(4, setup.model().count());
  // The new output lands at row 1 and becomes the selection.
  EXPECT_EQ(1, setup.model().selection());
  EXPECT_EQ("New", setup.model().item(1).Name);
  EXPECT_EQ(3, setup.model().item(1).Id);
}

TEST(CEditPortDlg, AnUnknownOutputShowsNoneBaseBaudTextsAndIntegerSocketPorts) {
  core::COutPortArray outputs;
  outputs.push_back(std::make_unique<core::COutPort>());
  outputs.back()->Id = 2;
  outputs.back()->Name = "Printer";
  core::CInPort source;
  source.Type = core::CInPort::kSerial;
  source.OutId = 9;
  // OutId 9 matches no output, so the output box shows string 19 among its two entries: that entry
  // and Printer.
  CEditPortDlg editor(nullptr, setup::SourceEditorValues::of(source, outputs), outputs);
  auto* output = control<QComboBox>(editor, "1002");
  ASSERT_NE(nullptr, output);
  EXPECT_EQ(2, output->count());
  EXPECT_EQ(QString::fromStdString(platform::strings().load(19)), output->currentText());
  EXPECT_TRUE(control<QRadioButton>(editor, "1014")->isChecked());
  // Handshake and parity lists stay German in every language, while 126 follows the language:
  // "None" in English, "pas de" in French.
  EXPECT_EQ((QStringList{"Kein", "Hardware", "XON/XOFF"}), itemsOf(control<QComboBox>(editor, "125")));
  EXPECT_EQ((QStringList{"Keine", "Gerade", "Ungerade", "Markierung", "Leerzeichen"}),
            itemsOf(control<QComboBox>(editor, "123")));
  EXPECT_EQ("None", control<QComboBox>(editor, "126")->itemText(0));
  platform::strings().setLanguage(platform::StringTable::kFrench);
  CEditPortDlg french(nullptr, setup::SourceEditorValues::ofNew(), outputs);
  EXPECT_EQ("pas de", control<QComboBox>(french, "126")->itemText(0));
  EXPECT_EQ("Keine", control<QComboBox>(french, "123")->itemText(0)) << "German in every language";
  // The string table is shared by all tests, so English is restored at once.
  platform::strings().setLanguage(platform::StringTable::kEnglish);
  // The baud text is read as hexadecimal when prefixed: 0x2580 = 2·4096 + 5·256 + 8·16 = 9600.
  control<QComboBox>(editor, "1001")->setEditText("0x2580");
  // The unknown OutId 9 is set again and comes back as 0, since no output has that id.
  source.OutId = 9;
  editor.values().applyTo(source);
  EXPECT_EQ(9600, source.Baud);
  EXPECT_EQ(0, source.OutId);

  platform::ui::ScriptedAnswers answers;
  // "25x" is refused with the not-an-integer message and the dialog stays open; "25" is then
  // accepted.
  control<QLineEdit>(editor, "1012")->setText("25x");
  editor.accept();
  EXPECT_NE(QDialog::Accepted, editor.result());
  ASSERT_EQ(1u, answers.shown().size());
  EXPECT_EQ(platform::strings().load(setup::kStringNotAnInteger), answers.shown()[0].text);
  control<QLineEdit>(editor, "1012")->setText("25");
  editor.accept();
  EXPECT_EQ(QDialog::Accepted, editor.result());
}

TEST(CIoOverviewDlg, ShowsEachSourceWithTheOutputItFeeds) {
  core::COutPortArray outputs;
  outputs.push_back(std::make_unique<core::COutPort>());
  outputs.back()->Id = 3;
  outputs.back()->Name = "Printer";
  core::CInPortArray sources;
  for (int32_t outId : {3, 0}) {
    sources.push_back(std::make_unique<core::CInPort>());
    sources.back()->Name = outId != 0 ? "Panel" : "Drop";
    sources.back()->Type = outId != 0 ? core::CInPort::kSerial : core::CInPort::kFile;
    sources.back()->File = "/srv/in.txt";
    sources.back()->OutId = outId;
  }
  CIoOverviewDlg dialog(nullptr, outputs.DescribeIoOverview(sources));
  auto* text = control<QPlainTextEdit>(dialog, "1017");
  ASSERT_NE(nullptr, text);
  EXPECT_TRUE(text->isReadOnly());
  // Each source takes one line, its output follows on an indented arrow line, and a blank line
  // ends the block.
  EXPECT_EQ("Panel=Port COM1: 9600 baud\n    --> Printer=Port LPT1:\n\nDrop=File /srv/in.txt\n    --> <none>\n\n",
            text->toPlainText().toStdString());
  EXPECT_NE(nullptr, control<QPushButton>(dialog, "1"));
  EXPECT_EQ(nullptr, control<QPushButton>(dialog, "2")) << "Close only";
}

}  // namespace
}  // namespace kestrova
