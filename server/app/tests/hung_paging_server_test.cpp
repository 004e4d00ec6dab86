// A running program whose paging server hangs (the stand-in stopped with SIGSTOP): opening the
// message editor or running the paging server's setup command leaves the window thread free, so
// source lines go on being logged and the editor takes what is typed; once the server answers
// again, its receivers fill the editor's list and what was typed stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "kestrova_app.h"
#include "main_frame.h"
#include "setup_dialog_test_support.h"
#include "stand_in_site.h"

namespace kestrova {
namespace {

using test::control;
using test::processUntil;
using test::whenDialog;

bool logHolds(core::CKestrovaDoc& document, const std::string& text) {
  for (int i = 0; i < document.GetLineCount(); ++i) {
    if (std::string(document.GetLineText(i)).find(text) != std::string::npos) return true;
  }
  return false;
}

class HungPagingServerTest : public test::StandInSite {
 protected:
  HungPagingServerTest()
      : StandInSite("[Receivers]\nMeier=0171\nSchulz=0172\n[Groups]\nService=Meier\n",
                    "[Settings]\nLanguage=1\nAutoActivate=1\n[InSource1]\nName=Panel\nSource=1\nPort=0\nBaud=9600\n",
                    "Hung") {}
  ~HungPagingServerTest() override {
    if (stopped_ > 0) ::kill(stopped_, SIGCONT);
  }

  // Once the program's activation has started the stand-in (its check command), stops it: every
  // later call waits for it.
  void hangThePagingServer(core::CKestrovaDoc& document) {
    ASSERT_TRUE(document.IsActive());
    ASSERT_TRUE(processUntil([&] { return journalHolds("[check(Kestrova)]") && document.DispatchIdle(); }));
    stopped_ = sorvane::testing::standInPid();
    ASSERT_GT(stopped_, 0);
    ASSERT_EQ(0, ::kill(stopped_, SIGSTOP));
  }
  void wakeThePagingServer() {
    ::kill(stopped_, SIGCONT);
    stopped_ = 0;
  }

  pid_t stopped_ = 0;
};

TEST_F(HungPagingServerTest, TheEditorAndTheSetupCommandLeaveSourcesServedAndTheListFillsOnceItAnswers) {
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide", "Hung"}));
  core::CKestrovaDoc& document = *app.GetDocument();
  hangThePagingServer(document);
  if (HasFatalFailure()) return;

  // The receiver setup of the paging server: the command returns, the next line is logged.
  app.mainFrame()->OnCommand(ID_SETUP_RECEIVERS);
  bus_.send("DOOR 1\n");
  EXPECT_TRUE(processUntil([&] { return logHolds(document, "DOOR 1"); })) << "not served after the setup command";

  bool servedWhileOpen = false;
  QStringList offeredWhileHung{"not seen"};
  QStringList offeredLater;
  QString typed;
  auto messages = whenDialog("310", [](QDialog& dialog) {
    control<QPushButton>(dialog, "3")->click();  // New: the message editor
    dialog.reject();
  });
  auto editor = whenDialog("311", [&](QDialog& dialog) {
    auto* receiver = control<QComboBox>(dialog, "1003");
    offeredWhileHung.clear();
    for (int i = 0; i < receiver->count(); ++i) offeredWhileHung << receiver->itemText(i);
    receiver->lineEdit()->setText("Typed 0171");
    bus_.send("DOOR 2\n");
    servedWhileOpen = processUntil([&] { return logHolds(document, "DOOR 2"); });

    wakeThePagingServer();
    processUntil([&] { return receiver->count() == 3; });
    for (int i = 0; i < receiver->count(); ++i) offeredLater << receiver->itemText(i);
    typed = receiver->currentText();
    dialog.reject();
  });
  app.mainFrame()->OnCommand(ID_SETUP_MESSAGES);

  EXPECT_TRUE(servedWhileOpen) << "a source was not read while the editor waited for the paging server";
  EXPECT_EQ(QStringList{}, offeredWhileHung);
  EXPECT_EQ((QStringList{"Meier", "Schulz", "Service"}), offeredLater);
  EXPECT_EQ("Typed 0171", typed);
  // Everything reached the server once it ran again, in the order it was asked.
  EXPECT_TRUE(processUntil([&] { return document.DispatchIdle(); }));
  std::ifstream in(journal());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The periodic check may come between, when the test took more than a second.
    if (lines.empty() || line != "[check(Kestrova)]") lines.push_back(line);
  }
  EXPECT_EQ((std::vector<std::string>{"[check(Kestrova)]", "[setup(E)]", "[GetValue(Setup.Receivers)]",
                                      "[GetValue(Setup.Groups)]"}),
            lines);
  app.ExitInstance();
}

}  // namespace
}  // namespace kestrova
