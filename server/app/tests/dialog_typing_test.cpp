// The setup dialogs and the message editor typed into as an operator types: key by key into the
// control that has the focus, Tab to the next one, Return for OK. What counts is what reaches
// the configuration file and what Kestrova then pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app_test_support.h"
#include "foundation/profile.h"
#include "keyboard.h"
#include "main_frame.h"
#include "message_editor_dlg.h"
#include "platform/pseudo_terminal.h"
#include "platform/string_table.h"
#include "platform/table_text.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "setup_dialog_parts.h"
#include "setup_dialog_test_support.h"
#include "setup_general_dlg.h"
#include "setup_outputs_dlg.h"
#include "setup_ports_dlg.h"

namespace kestrova {
namespace {

using test::control;
using test::expectClosed;
using test::focusedId;
using test::press;
using test::type;
using test::typeInto;
using test::whenDialogActive;

// Frame commands that grant every right and do nothing else, so no password prompt stops a setup
// command.
class GrantAll : public FrameCommands {
 public:
  bool CheckRight(int) override { return true; }
  void SetupPassword() override {}
  void OnFrameClosed() override {}
};

// True when the log holds a line with the text, drawn in the colour.
bool logHolds(core::CKestrovaDoc& document, const std::string& text, int32_t color) {
  // Looks at every log line for both conditions: the text may sit anywhere in the line, but the
  // attribute must match exactly.
  for (int i = 0; i < document.GetLineCount(); ++i) {
    if (std::string(document.GetLineText(i)).find(text) != std::string::npos && document.GetLineAttribute(i) == color) {
      return true;
    }
  }
  return false;
}

// The Tab walk through a dialog from the control that has the focus: the ids met, count of them.
std::vector<std::string> tabWalk(int count) {
  // The first id is taken before any Tab, so the walk starts at the control that holds the focus
  // when the dialog opens.
  std::vector<std::string> ids{focusedId()};
  while (static_cast<int>(ids.size()) < count) {
    press(Qt::Key_Tab);
    ids.push_back(focusedId());
  }
  return ids;
}

// Drives a real main frame over a real document for instance "T". Each test opens dialogs through
// frame commands and checks the configuration file and the paging commands afterwards.
class TypingTest : public ::testing::Test {
 protected:
  explicit TypingTest(const std::string& configuration = "[Settings]\nLanguage=1\n") {
    // Lines are appended to the "T" configuration file before document_ reads it in OnNewDocument
    // below.
    folder_.write(configuration, "T");
    // Both of the editor's questions (receivers, groups) get this answer.
    paging_.reply = "Schulz[1]|Meier[2]";
    // The document pages through the recording server, so each command it sends can be looked up
    // in paging_.commands.
    document_.setPagingServer(paging_.factory());
    document_.OnNewDocument();
  }
  // Deactivates only when a test activated the document, so the frame and document are torn down
  // idle.
  ~TypingTest() override {
    if (document_.IsActive()) document_.Deactivate();
  }

  std::string stored(const char* section, const char* key) const {
    return CProfile(document_.files().configFile.c_str()).GetString(section, key, "<none>");
  }
  bool paged(const std::string& command) const {
    return std::find(paging_.commands->begin(), paging_.commands->end(), command) != paging_.commands->end();
  }
  // Runs a list dialog's command: New opens the editor, which the test drives, and Return in
  // the list dialog is its OK.
  void addThroughList(uint32_t command, const char* listId, const char* editorId,
                      const std::function<void(QDialog&)>& typeIntoEditor) {
    // Button "3" is New: clicking it opens the editor, and the Return that follows runs only after
    // the editor has closed, as the list dialog's OK.
    auto list = whenDialogActive(listId, [](QDialog& dialog) {
      control<QPushButton>(dialog, "3")->click();
      QTest::keyClick(&dialog, Qt::Key_Return);
      expectClosed(dialog, "Return in the list dialog");
    });
    // Both watches are set up before the command runs, since the dialogs are modal and only appear
    // inside OnCommand.
    auto editor = whenDialogActive(editorId, [&](QDialog& dialog) {
      typeIntoEditor(dialog);
      expectClosed(dialog, "Return in the editor");
    });
    frame_.OnCommand(command);
  }

  // Runs a dialog's command; keys types into the dialog and ends with its OK.
  void typeIntoDialog(uint32_t command, const char* dialogId, const std::function<void(QDialog&)>& keys) {
    auto watch = whenDialogActive(dialogId, [&](QDialog& dialog) {
      keys(dialog);
      expectClosed(dialog, "OK by the keyboard");
    });
    frame_.OnCommand(command);
  }

  // Member order matters: folder_ must exist before document_ locates its files, and document_ and
  // commands_ before frame_ takes references to them.
  test::ConfigFolder folder_;
  test::RecordingPagingServer paging_;
  core::CKestrovaDoc document_{folder_.files("T")};
  GrantAll commands_;
  CMainFrame frame_{document_, commands_, "KestrovaAppClass:T"};
};

// Walks the message editor's fields by Tab alone, then checks that each typed text is stored under
// its key and that a matching signal pages the receiver and text as typed.
TEST_F(TypingTest, ATypedReceiverAndTextAreStoredAndPagedAsTyped) {
  addThroughList(ID_SETUP_MESSAGES, "310", "311", [](QDialog& dialog) {
    EXPECT_EQ("1016", focusedId()) << "the name has the focus when the editor opens";
    type("Fire");
    press(Qt::Key_Tab);
    type("FIRE");
    press(Qt::Key_Tab);
    type("Hall");
    press(Qt::Key_Tab);
    type("in");
    press(Qt::Key_Tab);
    type("3");
    for (int i = 0; i < 4; ++i) press(Qt::Key_Tab);  // three check boxes
    ASSERT_EQ("1003", focusedId());
    // The typed prefix must stay as typed and not be completed to the offered item.
    type("schul");  // the list offers "Schulz"
    press(Qt::Key_Tab);
    EXPECT_EQ("schul", control<QComboBox>(dialog, "1003")->currentText());
    ASSERT_EQ("1004", focusedId());
    type("Fire alarm");
    press(Qt::Key_Tab);
    EXPECT_EQ("1", focusedId()) << "Tab goes on from the text to OK";
    press(Qt::Key_Return);
  });
  EXPECT_EQ("Fire", stored("Message1", "Name"));
  EXPECT_EQ("FIRE", stored("Message1", "LeftTrigger"));
  EXPECT_EQ("Hall", stored("Message1", "MidTrigger1"));
  EXPECT_EQ("in", stored("Message1", "MidTrigger2"));
  EXPECT_EQ("3", stored("Message1", "MidTrigger3"));
  EXPECT_EQ("schul", stored("Message1", "Receiver"));
  EXPECT_EQ("Fire alarm", stored("Message1", "Text"));

  // Activation is needed before a signal is matched against the stored message.
  ASSERT_TRUE(document_.Activate());
  document_.OnDdeSignal("FIRE in Hall 3");
  // On failure, the streamed commands show what was paged instead.
  EXPECT_TRUE(paged("[send(*|schul|Fire alarm|||||)]")) << ::testing::PrintToString(*paging_.commands);
}

TEST_F(TypingTest, TheTextTakesNoLineBreakAndReturnIsOk) {
  // Built directly with an empty paging query, so no receiver list is asked for.
  CEditMessageDlg editor(nullptr, {});
  setup::MessageEditorValues values;
  values.Name = "Fire";
  editor.SetValues(values);
  editor.OnInitDialog();
  test::showActive(editor);
  typeInto(editor, "1004", "Smoke");
  // Neither modified Return may close the dialog or add a line break.
  press(Qt::Key_Return, Qt::ShiftModifier);
  press(Qt::Key_Return, Qt::ControlModifier);
  // The pasted text holds a CR LF pair and a lone LF.
  QApplication::clipboard()->setText("in Hall 3\r\nfloor 2\nnow");
  press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(editor.isVisible()) << "Return with Shift or Ctrl is neither OK nor a line break";
  press(Qt::Key_Return);
  EXPECT_EQ(QDialog::Accepted, editor.result()) << "Return in the text is OK";
  // Each line break of the paste became one space, and the modified Returns added nothing.
  EXPECT_EQ("Smokein Hall 3 floor 2 now", editor.GetValues().Text);
  editor.hide();
}

// Each number is typed into a combo box whose list offers a longer item. The expectations show the
// typed text kept, not the item.
TEST_F(TypingTest, GeneralSettingsKeepTypedTextsThatBeginAListItem) {
  typeIntoDialog(ID_SETUP_GENERAL, "102", [](QDialog& dialog) {
    typeInto(dialog, "1051", "\\r");  // the list offers "\r\n"
    press(Qt::Key_Tab);
    type("300");
    press(Qt::Key_Tab);
    type("120");
    press(Qt::Key_Tab);
    ASSERT_EQ("1018", focusedId());
    press(Qt::Key_Space);  // "within" is enabled with its box
    press(Qt::Key_Tab);
    type("3");  // the list offers "30"
    // Shift+Tab goes back to the check box so that Space switches it off again.
    press(Qt::Key_Tab, Qt::ShiftModifier);
    press(Qt::Key_Space);  // off again: the seconds are stored all the same
    // Typing nothing only moves the focus to control 1024.
    typeInto(dialog, "1024", "");
    press(Qt::Key_Space);
    press(Qt::Key_Tab);
    ASSERT_EQ("1047", focusedId());
    type("50");  // the list offers "500"
    press(Qt::Key_Tab, Qt::ShiftModifier);
    press(Qt::Key_Space);
    press(Qt::Key_Return);
  });
  EXPECT_EQ("\\r", stored("Settings", "EndOfMessage"));
  EXPECT_EQ("300", stored("Settings", "MaxMessageLength"));
  EXPECT_EQ("120", stored("Settings", "MaxPackedLength"));
  // The three seconds typed are stored as 3000.
  EXPECT_EQ("3000", stored("Settings", "MultilineTimeout"));
  EXPECT_EQ("50", stored("Settings", "LineTimeout"));
  // The box was checked and then unchecked, so the key is absent from the file while LineTimeout
  // keeps its 50.
  EXPECT_EQ("<none>", stored("Settings", "UseLineTimeout"));
}

// A serial source on a pseudo-terminal and one message for it: what the general settings typed
// do to the lines of a real port.
class TypedSettingsOnAPortTest : public TypingTest {
 protected:
  // Adds one message for "FIRE" and one serial source with Port=0 at 9600 baud.
  TypedSettingsOnAPortTest()
      : TypingTest("[Settings]\nLanguage=1\n[Message1]\nName=Fire\nLeftTrigger=FIRE\nReceiver=Smith\nText=Fire\n"
                   "[InSource1]\nName=Printer\nSource=1\nPort=0\nBaud=9600\n") {
    // bus_ is a member of this class, so it is already constructed here. The file maps COM1 to its
    // slave side, and the variable names the file, so the test relies on the source's port reading
    // from this pseudo-terminal.
    std::ofstream(folder_.path() / "ports.cfg") << "[Ports]\nCOM1=" << bus_.slavePath() << "\n";
    ::setenv("QUILLANE_PORTS", (folder_.path() / "ports.cfg").c_str(), 1);
  }
  // Deactivates before the variable is removed, while the port settings are still named.
  ~TypedSettingsOnAPortTest() override {
    if (document_.IsActive()) document_.Deactivate();
    ::unsetenv("QUILLANE_PORTS");
  }
  // Polls the sources over and over inside processUntil until the command shows up; false if it
  // never does in time.
  bool pagedOnceRead(const std::string& command) {
    return test::processUntil([&] {
      document_.PollSources();
      return paged(command);
    });
  }
  platform::PseudoTerminal bus_;
};

// "\\r" is typed as a backslash and an "r". The test expects it to end a line that ends with a
// lone CR.
TEST_F(TypedSettingsOnAPortTest, AnEndOfMessageTypedAsCarriageReturnEndsTheLinesOfACrOnlyPrinter) {
  typeIntoDialog(ID_SETUP_GENERAL, "102", [](QDialog& dialog) {
    typeInto(dialog, "1051", "\\r");
    press(Qt::Key_Return);
  });
  ASSERT_TRUE(document_.Activate());
  bus_.send("FIRE 1\r");
  EXPECT_TRUE(pagedOnceRead("[send(*|Smith|Fire|||||)]")) << "the line ended with CR was not paged";
}

// A LineTimeout of 0 is stored as typed. Activation logs a line saying 1000 is used, and a line
// without an end is still paged.
TEST_F(TypedSettingsOnAPortTest, AnAfterOfZeroWithItsBoxCheckedIsSaidInTheLogAndTheDefaultUsed) {
  typeIntoDialog(ID_SETUP_GENERAL, "102", [](QDialog& dialog) {
    typeInto(dialog, "1024", "");
    press(Qt::Key_Space);
    press(Qt::Key_Tab);
    type("0");
    press(Qt::Key_Return);
  });
  EXPECT_EQ("0", stored("Settings", "LineTimeout"));
  ASSERT_TRUE(document_.Activate());
  EXPECT_TRUE(logHolds(document_, "LineTimeout is not a positive number: 1000 is used.", 0x0000FF));
  bus_.send("FIRE 2");  // no end of line: handled after the time-out all the same
  EXPECT_TRUE(pagedOnceRead("[send(*|Smith|Fire|||||)]"));
}

// The Tab order is recorded first, before any typing moves the focus; then one value goes into
// each field, including the mail fields reached by Tab from 1018.
TEST_F(TypingTest, TheSourceEditorOpensOnTheNameTabsToThePortAndKeepsWhatIsTyped) {
  std::vector<std::string> walk;
  addThroughList(ID_SETUP_SOURCES, "312", "313", [&walk](QDialog& dialog) {
    // Nine stops from the name, as expected below.
    walk = tabWalk(9);
    typeInto(dialog, "1016", "Panel");
    typeInto(dialog, "1001", "1200");
    typeInto(dialog, "1011", "/srv/alarm.txt");
    typeInto(dialog, "1012", "2101");
    typeInto(dialog, "1018", "pop.example.org");
    press(Qt::Key_Tab);
    type("ops");
    press(Qt::Key_Tab);
    type("s3cret");
    press(Qt::Key_Return);
  });
  EXPECT_EQ((std::vector<std::string>{"1016", "1014", "1000", "1001", "122", "123", "124", "125", "126"}), walk)
      << "name, port, then the port's settings";
  EXPECT_EQ("Panel", stored("InSource1", "Name"));
  EXPECT_EQ("1200", stored("InSource1", "Baud"));
  EXPECT_EQ("/srv/alarm.txt", stored("InSource1", "File"));
  EXPECT_EQ("2101", stored("InSource1", "SocketPort"));
  EXPECT_EQ("pop.example.org", stored("InSource1", "MailServer"));
  EXPECT_EQ("ops", stored("InSource1", "MailUser"));
  EXPECT_EQ("s3cret", stored("InSource1", "MailPassword"));
}

// Four Tab stops are recorded, then the port is moved by arrow keys so that line settings appear
// and a baud rate can be typed.
TEST_F(TypingTest, TheOutputEditorOpensOnTheNameAndKeepsWhatIsTyped) {
  std::vector<std::string> walk;
  addThroughList(ID_SETUP_OUTPUTS, "314", "108", [&walk](QDialog& dialog) {
    walk = tabWalk(4);
    typeInto(dialog, "1016", "Printer");
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ("1000", focusedId());
    for (int i = 0; i < 8; ++i) press(Qt::Key_Up);  // from LPT1 to COM2, which has line settings
    press(Qt::Key_Tab);
    type("1200");
    typeInto(dialog, "1011", "/var/log/alarms.log");
    press(Qt::Key_Return);
  });
  // The radio button "File" that is not chosen is no stop of its own (arrow keys choose it).
  EXPECT_EQ((std::vector<std::string>{"1016", "1014", "1000", "1011"}), walk)
      << "name, port, then (with LPT1 and no line settings) the file";
  EXPECT_EQ("Printer", stored("OutDest1", "Name"));
  EXPECT_EQ("1", stored("OutDest1", "Port"));
  EXPECT_EQ("1200", stored("OutDest1", "Baud"));
  EXPECT_EQ("/var/log/alarms.log", stored("OutDest1", "File"));
}

// ---- A file that cannot be written ----

class UnwritableFileTest : public TypingTest {
 protected:
  // One message, one file source and one file output, so each list dialog has an entry for Delete
  // to remove.
  UnwritableFileTest()
      : TypingTest("[Settings]\nLanguage=1\n[Message1]\nName=Fire\nLeftTrigger=FIRE\n"
                   "[InSource1]\nName=Drop\nSource=2\nFile=/srv/in.txt\n[OutDest1]\nName=Log\nId=1\nDest=2\n"
                   "File=/srv/out.log\n") {}
  // Reads the whole file as bytes, so any write, even one that keeps the values, shows as a
  // difference.
  std::string file() const {
    std::ifstream in(document_.files().configFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(UnwritableFileTest, OkInEverySetupDialogSaysThatTheChangeWasNotStored) {
  // Read-only for everyone, so every save from a setup dialog must fail.
  ASSERT_EQ(0, ::chmod(document_.files().configFile.c_str(), 0444));
  document_.OnNewDocument();  // as the next check of the file does: its mode is part of its state
  const std::string before = file();
  // The expected message is the "not written" string formatted with the configuration path in
  // Windows-1252.
  const std::string said = platform::formatTable(platform::strings().load(dialogs::kStringNotWritten),
                                                 {platform::utf8ToCp1252(document_.files().configFile)});
  struct Case {
    uint32_t command;
    const char* dialog;
    std::function<void(QDialog&)> keys;
  };
  // Button "5" deletes the selected entry; Return is then the list dialog's OK.
  const auto deleteThenOk = [](QDialog& dialog) {
    control<QPushButton>(dialog, "5")->click();
    QTest::keyClick(&dialog, Qt::Key_Return);
  };
  const Case cases[] = {
      {ID_SETUP_GENERAL, "102",
       [](QDialog& dialog) {
         typeInto(dialog, "1052", "300");
         press(Qt::Key_Return);
       }},
      {ID_SETUP_MAILSERVER, "136",
       [](QDialog& dialog) {
         typeInto(dialog, "1050", "");
         press(Qt::Key_Space);
         press(Qt::Key_Return);
       }},
      {ID_SETUP_MESSAGES, "310", deleteThenOk},
      {ID_SETUP_SOURCES, "312", deleteThenOk},
      {ID_SETUP_OUTPUTS, "314", deleteThenOk},
  };
  for (const Case& c : cases) {
    // A new ScriptedAnswers for each case, so shown() holds only the boxes of that case.
    platform::ui::ScriptedAnswers answers;
    auto watch = whenDialogActive(c.dialog, [&c](QDialog& dialog) {
      c.keys(dialog);
      expectClosed(dialog, c.dialog);
    });
    frame_.OnCommand(c.command);
    ASSERT_EQ(1u, answers.shown().size()) << c.dialog;
    EXPECT_EQ(said, answers.shown()[0].text) << c.dialog;
    // The log holds the first line of the message, checked with the same attribute as the other
    // error lines.
    EXPECT_TRUE(logHolds(document_, said.substr(0, said.find('\n')), 0x0000FF)) << c.dialog;
    // Cleared so the next case cannot pass on a line logged by this one.
    document_.ClearLog();
    EXPECT_EQ(before, file()) << c.dialog;
  }
  // The document keeps what the dialogs set even though the file did not.
  EXPECT_EQ(300, document_.settings().MaxMessageLength) << "in force until the end all the same";
  EXPECT_TRUE(document_.messages().empty());
}

// ---- A message the file cannot keep ----

TEST_F(TypingTest, AMessageWithoutNameAndFilterIsRefusedSoThatNoMessageIsLostAtTheNextReading) {
  // Two more messages, so the list dialog has entries around the new one.
  folder_.write("[Message1]\nName=Gas\nLeftTrigger=GAS\n[Message2]\nName=Door\nLeftTrigger=DOOR\n", "T");
  document_.OnNewDocument();
  platform::ui::ScriptedAnswers answers;
  std::string focusAfterRefusal;
  addThroughList(ID_SETUP_MESSAGES, "310", "311", [&](QDialog& dialog) {
    // A filter and a receiver, but no name.
    typeInto(dialog, "1005", "SMOKE");
    typeInto(dialog, "1003", "Meier");
    press(Qt::Key_Return);
    // Return must be refused, leaving the editor open.
    ASSERT_TRUE(dialog.isVisible()) << "closed on a message without name and filter";
    focusAfterRefusal = focusedId();
    // Types into the field that got the focus after the refusal, checked below to be the name.
    type("Smoke");
    press(Qt::Key_Return);
  });
  ASSERT_EQ(1u, answers.shown().size());
  EXPECT_EQ(platform::strings().load(dialogs::kStringNameOrFilter), answers.shown()[0].text);
  EXPECT_EQ("1016", focusAfterRefusal);
  // Reads the file again; the new message is expected between Gas and Door.
  document_.OnNewDocument();
  ASSERT_EQ(3u, document_.messages().size()) << "every message is read again";
  EXPECT_EQ("Smoke", document_.messages()[1].Name);
  EXPECT_EQ("Door", document_.messages()[2].Name);
}

// ---- Characters the system cannot keep ----

TEST_F(TypingTest, ACharacterOutsideWindows1252IsRefusedAndShownInItsField) {
  // Empty outputs for the source editor to offer.
  core::COutPortArray outputs;
  struct Case {
    std::function<std::unique_ptr<QDialog>()> dialog;
    const char* field;
    QString keys;
    int position;  // of the refused character
  };
  // Each builder makes a fresh dialog per case; the message editor gets an empty paging query and
  // a name, so only the tested field is at fault.
  const auto messageEditor = [] {
    auto editor = std::make_unique<CEditMessageDlg>(nullptr, core::PagingQuery{});
    setup::MessageEditorValues values;
    values.Name = "Pump";
    editor->SetValues(values);
    editor->OnInitDialog();
    return std::unique_ptr<QDialog>(std::move(editor));
  };
  const auto sourceEditor = [&outputs] {
    return std::unique_ptr<QDialog>(
        std::make_unique<CEditPortDlg>(nullptr, setup::SourceEditorValues::ofNew(), outputs));
  };
  const auto outputEditor = [] {
    return std::unique_ptr<QDialog>(std::make_unique<CEditOutputDlg>(nullptr, setup::OutputEditorValues::ofNew()));
  };
  const auto general = [] {
    return std::unique_ptr<QDialog>(std::make_unique<CSetupGeneralDlg>(nullptr, setup::GeneralSetupValues::of({})));
  };
  // position is the index of the refused character in keys: in "PUMP→" the arrow is at 4.
  const Case cases[] = {
      {messageEditor, "1002", QString::fromUtf8("PUMP→"), 4},  // "?" would be a wildcard
      {messageEditor, "1016", QString::fromUtf8("Ωmega"), 0},
      {messageEditor, "1006", QString::fromUtf8("Hall ☎"), 5},
      {messageEditor, "1003", QString::fromUtf8("Zoë→"), 3},
      {messageEditor, "1004", QString::fromUtf8("Pump ★ failed"), 5},
      {sourceEditor, "1016", QString::fromUtf8("Тревога"), 0},
      {sourceEditor, "1011", QString::fromUtf8("/srv/ω.txt"), 5},
      {sourceEditor, "1019", QString::fromUtf8("mária→"), 5},
      {outputEditor, "1011", QString::fromUtf8("/var/log/€uro→.log"), 13},
      {general, "1051", QString::fromUtf8("\\r→"), 2},
  };
  for (const Case& c : cases) {
    // Only this case's message boxes are counted.
    platform::ui::ScriptedAnswers answers;
    const std::unique_ptr<QDialog> dialog = c.dialog();
    test::showActive(*dialog);
    typeInto(*dialog, c.field, c.keys);
    press(Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible()) << c.field << ": closed with a character it cannot keep";
    ASSERT_EQ(1u, answers.shown().size()) << c.field;
    EXPECT_EQ(platform::strings().load(dialogs::kStringOutsideCharset), answers.shown()[0].text);
    EXPECT_EQ(c.field, focusedId());
    // The focus is a line edit, or a combo box with its own line edit; otherwise the field is a
    // plain text edit and its cursor is checked.
    QLineEdit* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (auto* box = qobject_cast<QComboBox*>(QApplication::focusWidget())) edit = box->lineEdit();
    if (edit != nullptr) {
      EXPECT_EQ(c.position, edit->selectionStart()) << c.field;
      // Exactly one character is selected, the refused one.
      EXPECT_EQ(1, edit->selectedText().size()) << c.field;
    } else {
      const QTextCursor caret = control<QPlainTextEdit>(*dialog, c.field)->textCursor();
      EXPECT_EQ(c.position, caret.selectionStart()) << c.field;
    }
    // Closed before the unique_ptr deletes the dialog at the end of the iteration.
    dialog->reject();
  }
}

// ---- A file another program changed meanwhile ----

class ChangedMeanwhileTest : public TypingTest {
 protected:
  // One message, so the list dialog has a single entry whose Active flag another program can
  // change.
  ChangedMeanwhileTest() : TypingTest("[Settings]\nLanguage=1\n[Message1]\nName=Fire\nLeftTrigger=FIRE\n") {}
  // Another program (Tellamire) switches the message off, as it writes the file.
  void switchOffElsewhere() const {
    // Written straight into the file, past the document, so the document has not yet read it.
    CProfile(document_.files().configFile.c_str()).WriteString("Message1", "Active", "0", nullptr);
  }
};

// For each case, the file changes while the list dialog is open or before it opens. OK must then
// ask, and the scripted answer decides what the document holds.
TEST_F(ChangedMeanwhileTest, OkAsksBeforeTheDialogsValuesReplaceTheChange) {
  struct Case {
    bool whileOpen;  // else before the dialog opened, not yet read
    int answer;
    bool documentActive;  // right after the dialog
  };
  // Yes writes what the dialog changed; the flag it did not change stays as the other program
  // stored it, and the next check reads it.
  const Case cases[] = {{true, platform::ui::IDNO, false}, {false, platform::ui::IDNO, false},
                        {true, platform::ui::IDYES, true}, {false, platform::ui::IDYES, true}};
  for (const Case& c : cases) {
    // Resets the Active entry left by the previous case and reads the file again, so every case
    // starts from the same document.
    document_.OnNewDocument();
    CProfile(document_.files().configFile.c_str()).WriteString("Message1", "Active", nullptr, nullptr);
    document_.OnNewDocument();
    platform::ui::ScriptedAnswers answers;
    // The answer given to the question OK is expected to ask.
    answers.answer(c.answer);
    if (!c.whileOpen) switchOffElsewhere();
    auto watch = whenDialogActive("310", [&](QDialog& dialog) {
      if (c.whileOpen) switchOffElsewhere();
      QTest::keyClick(&dialog, Qt::Key_Return);
      expectClosed(dialog, "Return in the list dialog");
    });
    frame_.OnCommand(ID_SETUP_MESSAGES);
    ASSERT_EQ(1u, answers.shown().size()) << "no question";
    EXPECT_EQ(platform::strings().load(dialogs::kStringChangedMeanwhile), answers.shown()[0].text);
    // The other program's Active=0 stays in the file whatever the answer.
    EXPECT_EQ("0", stored("Message1", "Active"));
    ASSERT_EQ(1u, document_.messages().size());
    EXPECT_EQ(c.documentActive, document_.messages()[0].Active);
    EXPECT_EQ(c.documentActive, document_.ConfigChanged()) << "the change is yet to be read";
    // After the reload, the document agrees with the file in every case.
    document_.ReloadIfChanged();
    EXPECT_FALSE(document_.messages()[0].Active) << "the document holds what the file holds";
  }

  // Unchanged: no question.
  platform::ui::ScriptedAnswers answers;
  // Nothing was changed behind the document this time.
  auto watch = whenDialogActive("310", [](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); });
  frame_.OnCommand(ID_SETUP_MESSAGES);
  EXPECT_TRUE(answers.shown().empty());
}

}  // namespace
}  // namespace kestrova
