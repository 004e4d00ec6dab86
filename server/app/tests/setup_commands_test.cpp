// The setup commands on a real document and file: OK writes exactly the sections its dialog
// owns, Cancel leaves the file as it was, the sources and outputs dialogs activate the document
// again, protected commands ask for the password, and a running program keeps serving its
// sources while a dialog is open.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_test_support.h"
#include "core/rights.h"
#include "foundation/profile.h"
#include "kestrova_app.h"
#include "main_frame.h"
#include "platform/pseudo_terminal.h"
#include "setup_dialog_test_support.h"
#include "setup_messages_dlg.h"

namespace kestrova {
namespace {

using test::control;
using test::processUntil;
using test::whenDialog;

// Grants every right and records each right asked for, in call order with repeats kept, so a test
// can compare the rights its commands asked for; setting a password and closing the frame do
// nothing.
class GrantAll : public FrameCommands {
 public:
  bool CheckRight(int right) override {
    asked.push_back(right);
    return true;
  }
  void SetupPassword() override {}
  void OnFrameClosed() override {}
  std::vector<int> asked;
};

// Reads the whole file in binary mode, so a before and after comparison sees every byte, including
// line ends and the untouched comment line.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes configuration "W" with one section of each kind the dialogs own, a leading comment line
// and an [Other] section that no dialog owns, so a write can be checked for leaving foreign text
// alone; the paging server factory is set before OnNewDocument.
class SetupCommandsTest : public ::testing::Test {
 protected:
  SetupCommandsTest() {
    // The source and output sections point at files inside the temporary folder, not at shared
    // paths.
    folder_.write("; kept as it is\n[Settings]\nLanguage=1\nMaxMessageLength=300\n"
                  "[MailServer]\nUseSubject=1\nUseBody=1\nPackBody=0\nIncMailFrom=0\nIncMailTo=0\n"
                  "[Message1]\nName=Fire\nLeftTrigger=FIRE\nReceiver=Smith\n"
                  "[InSource1]\nName=Drop\nSource=2\nFile=" + (folder_.path() / "in.txt").string() + "\n"
                  "[OutDest1]\nName=Log\nId=1\nDest=2\nFile=" + (folder_.path() / "out.log").string() + "\n"
                  "[Other]\nKey = Value ; untouched\n",
                  "W");
    document_.setPagingServer(paging_.factory());
    document_.OnNewDocument();
  }

  // Rereads the file named by the document itself, so each check sees what is on disk after the
  // command returned.
  std::string file() const { return readFile(document_.files().configFile); }

  // Members are built in declaration order: the folder exists before document_ takes its files,
  // and document_ and commands_ exist before frame_ receives them.
  test::ConfigFolder folder_;
  test::RecordingPagingServer paging_;
  core::CKestrovaDoc document_{folder_.files("W")};
  GrantAll commands_;
  CMainFrame frame_{document_, commands_, "KestrovaAppClass:W"};
};

TEST_F(SetupCommandsTest, OkWritesExactlyTheSectionsOfItsDialog) {
  struct Case {
    uint32_t command;
    const char* dialog;
    std::function<void(QDialog&)> act;
    const char* owned;  // the sections that may change: this name, or this name and a number
    const char* section;
    const char* key;
    const char* expected;
  };
  // The general case checks box 1018 and types 2 into 1046, which the dialog stores as 2000; the
  // last three cases click button 5 on the only entry, deleting it, so its Name reads back as the
  // empty default.
  const Case cases[] = {
      {ID_SETUP_GENERAL, "102",
       [](QDialog& d) {
         control<QCheckBox>(d, "1018")->setChecked(true);
         control<QComboBox>(d, "1046")->setEditText("2");
       },
       "Settings", "Settings", "MultilineTimeout", "2000"},
      {ID_SETUP_MAILSERVER, "136", [](QDialog& d) { control<QCheckBox>(d, "1050")->setChecked(false); },
       "MailServer", "MailServer", "UseSubject", "0"},
      {ID_SETUP_MESSAGES, "310", [](QDialog& d) { control<QPushButton>(d, "5")->click(); }, "Message", "Message1",
       "Name", ""},
      {ID_SETUP_SOURCES, "312", [](QDialog& d) { control<QPushButton>(d, "5")->click(); }, "InSource", "InSource1",
       "Name", ""},
      {ID_SETUP_OUTPUTS, "314", [](QDialog& d) { control<QPushButton>(d, "5")->click(); }, "OutDest", "OutDest1",
       "Name", ""},
  };
  // The cases share one document, so each before is the file as the previous case left it.
  for (const Case& c : cases) {
    const std::string before = file();
    // The watch must exist before OnCommand, because the dialog runs modally inside OnCommand and
    // the watch's timer fires from that dialog's event loop; it dies at the end of the iteration.
    auto watch = whenDialog(c.dialog, [&c](QDialog& dialog) {
      c.act(dialog);
      dialog.accept();
    });
    frame_.OnCommand(c.command);
    const std::string after = file();
    // Reads the key from disk through CProfile, not from the document's state; an absent key gives
    // "", which is how a deleted entry shows.
    EXPECT_EQ(c.expected, CProfile(document_.files().configFile.c_str()).GetString(c.section, c.key, ""))
        << c.dialog;
    // Every other section is there as it was, in its order.
    const auto others = [&c](const std::string& text) {
      auto sections = test::sectionsOf(text);
      std::erase_if(sections, [&c](const auto& s) { return s.first.rfind(c.owned, 0) == 0; });
      return sections;
    };
    EXPECT_EQ(others(before), others(after)) << c.dialog << "\n" << after;
    // Proves that OK actually wrote something, not only that it left the rest alone.
    EXPECT_NE(before, after) << c.dialog;
    EXPECT_FALSE(document_.ConfigChanged()) << "its own write is no change from outside";
  }
  // The document's state in memory took the changes as well: 2 seconds became 2000 and the deleted
  // message is gone.
  EXPECT_EQ(2000, document_.settings().MultilineTimeout);
  EXPECT_TRUE(document_.messages().empty());
  EXPECT_EQ((std::vector<int>{core::kRightGeneralSetup, core::kRightMessagesSetup, core::kRightSourcesSetup,
                              core::kRightOutputsSetup}),
            commands_.asked)
      << "the mail server dialog asks for no right";
}

TEST_F(SetupCommandsTest, CancelLeavesTheFileAsItWasAndActivatesTheDocumentAgain) {
  const std::string before = file();
  const char* dialogs[][2] = {{"102", nullptr}, {"136", nullptr}, {"310", nullptr}, {"113", nullptr}};
  // For the overview command the callback finds no button 5 and rejects at once.
  const uint32_t commands[] = {ID_SETUP_GENERAL, ID_SETUP_MAILSERVER, ID_SETUP_MESSAGES, ID_SHOW_OVERVIEW};
  for (size_t i = 0; i < std::size(commands); ++i) {
    auto watch = whenDialog(dialogs[i][0], [](QDialog& dialog) {
      if (auto* del = control<QPushButton>(dialog, "5")) del->click();  // changes that Cancel drops
      dialog.reject();
    });
    frame_.OnCommand(commands[i]);
    EXPECT_EQ(before, file()) << dialogs[i][0];
  }
  // The message deleted inside the cancelled dialog is still there in memory.
  EXPECT_EQ(1u, document_.messages().size());

  // Starts active so that the sources and outputs commands have something to deactivate and then
  // restore.
  ASSERT_TRUE(document_.Activate());
  for (uint32_t command : {ID_SETUP_SOURCES, ID_SETUP_OUTPUTS}) {
    bool inactiveWhileOpen = false;
    // Records, while the dialog runs, whether the document was inactive at that moment.
    auto watch = whenDialog(command == ID_SETUP_SOURCES ? "312" : "314", [&](QDialog& dialog) {
      inactiveWhileOpen = !document_.IsActive();
      control<QPushButton>(dialog, "5")->click();
      dialog.reject();
    });
    // The menu offers these two only while inactive; the command itself copes with an active document.
    frame_.command(command)->setEnabled(true);
    frame_.OnCommand(command);
    EXPECT_TRUE(inactiveWhileOpen) << command;
    // After Cancel the document is active again, the file is unchanged, and the source and output
    // deleted in the dialog are still counted.
    EXPECT_TRUE(document_.IsActive()) << command;
    EXPECT_EQ(before, file()) << command;
    EXPECT_EQ(1u, document_.sources().size());
    EXPECT_EQ(1u, document_.outputs().size());
  }
  // Leaves the document inactive, as it was before it was activated above.
  document_.Deactivate();
}

// Each test points KESTROVA_BOOTSTRAP at its own folder, overwriting any earlier value; the
// destructor removes it so that no later test inherits it.
class SetupAppTest : public ::testing::Test {
 protected:
  SetupAppTest() { ::setenv("KESTROVA_BOOTSTRAP", folder_.bootstrap().c_str(), 1); }
  ~SetupAppTest() override { ::unsetenv("KESTROVA_BOOTSTRAP"); }
  test::ConfigFolder folder_;
};

TEST_F(SetupAppTest, ProtectedSetupCommandsAskForThePassword) {
  core::CPassword password;
  password.SetText("Secret");
  password.setMask(0xFFFFFFFF);
  // Stores the encoded password in configuration "R", which the application then starts with.
  folder_.write("[Settings]\nLanguage=1\nPassword=" + password.Encode() + "\n", "R");
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide", "R"}));
  const std::string before = readFile(app.files().configFile);
  int opened = 0;
  // The answers are taken in order: "wrong" fails and the error box gets OK, the second prompt
  // gets Cancel, and "Secret" passes; so the first two general commands open nothing, the third
  // opens the dialog, and with the mail server dialog opened counts 2.
  app.prompt().setScript("wrong\nOK\n<Cancel>\nSecret\n");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    auto watch = whenDialog("102", [&](QDialog& dialog) {
      ++opened;
      dialog.reject();
    });
    app.mainFrame()->OnCommand(ID_SETUP_GENERAL);
  }
  auto watch = whenDialog("136", [&](QDialog& dialog) {  // the mail server dialog is not protected
    ++opened;
    dialog.reject();
  });
  app.mainFrame()->OnCommand(ID_SETUP_MAILSERVER);
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(2, opened) << "only after the right password, and the mail server dialog";
  EXPECT_NE(shown.find("[Kestrova] Please Enter Your Password -> ***\n"
                       "[Kestrova] The password you typed is incorrect. -> OK\n"
                       "[Kestrova] Please Enter Your Password -> Cancel\n"
                       "[Kestrova] Please Enter Your Password -> ***\n"),
            std::string::npos)
      << shown;
  // Every dialog was rejected, so the file is byte for byte as before.
  EXPECT_EQ(before, readFile(app.files().configFile));
  app.ExitInstance();
}

// True when the log holds a line with the text, drawn in the colour.
bool logHolds(core::CKestrovaDoc& document, const std::string& text, int32_t color) {
  // Both conditions must hold on the same line; a matching text in the wrong colour does not
  // count.
  for (int i = 0; i < document.GetLineCount(); ++i) {
    if (std::string(document.GetLineText(i)).find(text) != std::string::npos && document.GetLineAttribute(i) == color) {
      return true;
    }
  }
  return false;
}

TEST_F(SetupAppTest, ARunningProgramServesItsSourcesWhileADialogIsOpenAndTakesTheChangeAfterOk) {
  platform::PseudoTerminal bus;
  const std::string ports = (folder_.path() / "ports.cfg").string();
  // The ports file names the pseudo-terminal's slave path as COM1, and QUILLANE_PORTS points the
  // program at that file.
  std::ofstream(ports) << "[Ports]\nCOM1=" << bus.slavePath() << "\n";
  ::setenv("QUILLANE_PORTS", ports.c_str(), 1);
  folder_.write("[Settings]\nLanguage=1\nAutoActivate=1\n[InSource1]\nName=Panel\nSource=1\nPort=0\nBaud=9600\n",
                "Live");
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide", "Live"}));
  core::CKestrovaDoc& document = *app.GetDocument();
  // AutoActivate=1 leaves the document active once InitInstance returns.
  ASSERT_TRUE(document.IsActive());

  bool servedWhileOpen = false;
  auto watch = whenDialog("310", [&](QDialog& dialog) {
    // Sent while the messages dialog is open; with no filter yet, the line must be logged in the
    // unmatched colour, which proves the poll still runs under the modal dialog.
    bus.send("FIRE 1\n");
    servedWhileOpen = processUntil([&] { return logHolds(document, "FIRE 1", core::kColorUnmatched); });
    core::CMessage fire;
    fire.Name = "Fire";
    fire.LeftTrigger = "FIRE";
    fire.Receiver = "Smith";
    // The cast holds because the watch acts only on the dialog named "310", the one
    // ID_SETUP_MESSAGES opens.
    static_cast<CSetupMessagesDlg&>(dialog).model().InsertNew(fire);
    dialog.accept();
  });
  app.mainFrame()->OnCommand(ID_SETUP_MESSAGES);
  EXPECT_TRUE(servedWhileOpen);
  EXPECT_TRUE(document.IsActive());
  ASSERT_EQ(1u, document.messages().size());

  // The new filter recognises the next line: it is logged as a match for a receiver.
  bus.send("FIRE 2\n");
  EXPECT_TRUE(processUntil([&] { return logHolds(document, "FIRE 2", core::kColorMatched); }));
  // ExitInstance runs before QUILLANE_PORTS is removed, so the program never runs without its
  // ports file.
  app.ExitInstance();
  ::unsetenv("QUILLANE_PORTS");
}

}  // namespace
}  // namespace kestrova
