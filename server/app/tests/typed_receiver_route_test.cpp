// End to end, as an operator works: a running Kestrova with the stand-in paging server (its own
// process, which knows the receiver "Schulz") and a serial source on a pseudo-terminal. The
// operator opens the message filters, types a new message with the receiver "schul" key by key
// and saves with Return; the next alarm line on the port is paged to "schul", not to the
// receiver the list offered.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>

#include <fstream>
#include <string>

#include "foundation/profile.h"
#include "kestrova_app.h"
#include "keyboard.h"
#include "main_frame.h"
#include "setup_dialog_test_support.h"
#include "stand_in_site.h"

namespace kestrova {
namespace {

using test::control;
using test::focusedId;
using test::press;
using test::processUntil;
using test::type;

class TypedReceiverRouteTest : public test::StandInSite {
 protected:
  TypedReceiverRouteTest()
      : StandInSite("[Receivers]\nSchulz=0172\nMeier=0171\n",
                    "[Settings]\nLanguage=1\nAutoActivate=1\n[InSource1]\nName=Printer\nSource=1\nPort=0\nBaud=9600\n",
                    "Route") {}
};

TEST_F(TypedReceiverRouteTest, AReceiverTypedAsSchulIsPagedToSchul) {
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide", "Route"}));
  core::CKestrovaDoc& document = *app.GetDocument();
  ASSERT_TRUE(document.IsActive());

  QStringList offered;
  auto list = test::whenDialogActive("310", [](QDialog& dialog) {
    control<QPushButton>(dialog, "3")->click();  // New
    QTest::keyClick(&dialog, Qt::Key_Return);
    test::expectClosed(dialog, "Return in the message filters");
  });
  auto editor = test::whenDialogActive("311", [&](QDialog& dialog) {
    auto* receiver = control<QComboBox>(dialog, "1003");
    // The paging server's list comes while the operator types; here it is waited for, so that
    // it is there to complete into.
    processUntil([&] { return receiver->count() == 2; });
    for (int i = 0; i < receiver->count(); ++i) offered << receiver->itemText(i);
    type("Fire");
    press(Qt::Key_Tab);
    type("FIRE");
    while (focusedId() != "1003" && focusedId() != "1") press(Qt::Key_Tab);
    type("schul");
    press(Qt::Key_Tab);
    type("Fire in hall 3");
    press(Qt::Key_Return);
    test::expectClosed(dialog, "Return in the message editor");
  });
  app.mainFrame()->OnCommand(ID_SETUP_MESSAGES);
  EXPECT_EQ((QStringList{"Meier", "Schulz"}), offered);
  EXPECT_EQ("schul", CProfile(app.files().configFile.c_str()).GetString("Message1", "Receiver", ""));

  bus_.send("FIRE alarm, detector 12\n");
  EXPECT_TRUE(processUntil([&] { return journalHolds("[send(*|schul|Fire in hall 3|||||)]"); }))
      << "the paging server did not get the line for \"schul\"";
  EXPECT_FALSE(journalHolds("[send(*|Schulz|Fire in hall 3|||||)]"));
  app.ExitInstance();
}

}  // namespace
}  // namespace kestrova
