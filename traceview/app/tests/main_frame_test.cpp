/*
 * Tests for the main window, run against a real `KivoApplication` in the fixture's private folder
 * with its fake clock. Commands are issued through `OnCommand`. The tests check what pipe clients
 * and window-message senders get back, what reaches the profile, the display lines and the
 * clipboard. Traffic from another thread goes through `sendFromOutside` and the pipe helpers,
 * while `pumpUntil` keeps the window thread handling events. Without that pumping, a reply that
 * the window thread must produce could not arrive.
 */
#include "main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QToolBar>

#include <future>
#include <thread>

#include "foundation/profile.h"
#include "foundation/testing/trace_mask.h"
#include "foundation/trace_client.h"
#include "foundation/ui/status_bar.h"
#include "kivo_test_support.h"
#include "kivo_view.h"
#include "platform/pipe.h"
#include "platform/ui/message_box.h"

namespace kivo::test {
namespace {

const char kPipe[] = R"(\\.\pipe\Quillane.KIVO4)";

// Sends a window message to the window titled "Kivo" from another thread, as another program
// would, while the window thread goes on handling its events.
std::optional<int64_t> sendFromOutside(const platform::WindowMessage& message) {
  // `send` blocks until the window thread answers, and in this test the window thread is the
  // test's own thread. The send therefore runs on another thread, with a 3000 ms limit.
  auto reply = std::async(std::launch::async, [message] { return platform::WindowEndpoint::send("Kivo", message, 3000); });
  // If `pumpUntil` gives up after five seconds, `reply.get()` still waits until `send` returns.
  pumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return reply.get();
}

// What a client of the pipe receives when it asks for the mask.
uint32_t queriedMask() {
  auto client = platform::openPipe(kPipe);
  const uint8_t query = 2;
  // 0xDEAD (write failed) and 0xBAD (reply not exactly 8 bytes) differ from every mask these tests
  // expect, so a failed comparison shows which step went wrong.
  if (!client.write({&query, 1})) return 0xDEAD;
  uint8_t reply[8] = {};
  // The read waits up to 2000 ms. The mask is taken from the reply with `trace_wire::getU32`.
  const auto r = client.read(reply, 2000);
  return r.size == 8 ? trace_wire::getU32(reply) : 0xBAD;
}

TEST_F(KivoWindowTest, TraceMenuChangesTheMaskThatClientsReceive) {
  start();
  // With an empty profile, the mask at start is 42.
  EXPECT_EQ(queriedMask(), 42u);
  frame().OnCommand(ID_TRACE_SERIAL);
  frame().OnCommand(ID_TRACE_USER1 + 2);
  EXPECT_EQ(queriedMask(), 42u | 1u | 0x40000u);
  EXPECT_TRUE(frame().command(ID_TRACE_SERIAL)->isChecked());
  EXPECT_TRUE(frame().command(ID_TRACE_USER1 + 2)->isChecked());
  EXPECT_FALSE(frame().command(ID_TRACE_MODEM_EXTENDED)->isChecked());
  // The new mask, 42|1|0x40000 = 262187 in decimal, is written to the profile as `State=`.
  EXPECT_NE(read(profile_).find("State=262187"), std::string::npos) << read(profile_);
  // The same mask for a program that asks by window message.
  platform::WindowMessage query;
  query.message = WM_TRACECOMMAND;
  query.wParam = 2;
  EXPECT_EQ(sendFromOutside(query), int64_t{42 | 1 | 0x40000});
}

TEST_F(KivoWindowTest, CommandLineSetsTheMaskUntilTheNextSave) {
  // The expected mask 0x100012 is 1048594 in decimal. The profile has no `State=` line until
  // something saves.
  start({"MX5"});
  EXPECT_EQ(queriedMask(), 0x100012u);
  EXPECT_EQ(read(profile_).find("State="), std::string::npos);
  frame().OnCommand(ID_TIMESTAMPS);  // any save stores it
  EXPECT_NE(read(profile_).find("State=1048594"), std::string::npos);
}

TEST_F(KivoWindowTest, TraceArrivesFromThePipeClientAndFromWindowMessages) {
  start();
  // Timestamps are turned off so the lines can be compared as bare text.
  app_->settings().ShowTimeStamps = false;
  CTraceClient client([] { return std::string(kPipe); });
  // Waits until the client has connected and received the current mask (42).
  ASSERT_EQ(foundation::testing::awaitTraceMask([&] { return client.GetMask(); }, 42), 42u);
  client.SendLevel(0x2);
  client.SendText("ATZ\n");
  client.SendByte(false, 'O');
  client.SendByte(false, 'K');
  ASSERT_TRUE(pumpUntil([&] { return lines().size() >= 2 && lines()[1] == "OK"; })) << lines().size();

  platform::WindowMessage channel;
  channel.message = WM_TRACECOMMAND;
  channel.wParam = 9;
  channel.lParam = 0x20;
  EXPECT_EQ(sendFromOutside(channel), 0);
  platform::WindowMessage text;
  text.message = platform::kWmCopyData;
  text.lParam = 4;
  // The text is 17 characters plus its zero, 18 bytes. `lParam` 4 is the same number the
  // screenshot test passes to `OnCopyData`.
  text.payload = std::string("CAPI: LISTEN_REQ\n", 18);  // with its terminating zero
  EXPECT_EQ(sendFromOutside(text), 1);
  platform::WindowMessage address = channel;  // a text by address from outside: ignored
  address.wParam = 4;
  address.lParam = 0x1000;
  EXPECT_EQ(sendFromOutside(address), 0);
  // The text ended with "\n", so a fresh, empty line follows it. The address message added no
  // line.
  EXPECT_EQ(lines(), (std::vector<std::string>{"ATZ", "OK", "CAPI: LISTEN_REQ", ""}));
  EXPECT_EQ(doc().GetLineAttribute(2), 0x800000);
}

TEST_F(KivoWindowTest, UserTraceNamesRenameTheUserMenu) {
  start();
  CTraceClient client([] { return std::string(kPipe); });
  ASSERT_EQ(foundation::testing::awaitTraceMask([&] { return client.GetMask(); }, 42), 42u);
  auto raw = platform::openPipe(kPipe);
  const std::string names = "\x0A<KIVO><TraceUser2>Paging</TraceUser2></KIVO>";
  // `size() + 1` sends the string together with its leading byte and its terminating zero.
  ASSERT_TRUE(raw.write({reinterpret_cast<const uint8_t*>(names.c_str()), names.size() + 1}));
  // `TraceUser2` renames the second user entry, `ID_TRACE_USER1 + 1`. The first entry keeps its
  // default name "Trace 1".
  ASSERT_TRUE(pumpUntil([&] { return frame().command(ID_TRACE_USER1 + 1)->text() == "Paging"; }));
  EXPECT_EQ(frame().userMenu().actions().at(1)->text(), "Paging");
  EXPECT_EQ(frame().command(ID_TRACE_USER1)->text(), "Trace 1");
  EXPECT_NE(read(profile_).find("Trace2=Paging"), std::string::npos);
}

TEST_F(KivoWindowTest, ClosingWhileLoggingAsksAndLeavesTheExitDump) {
  // The profile is written before `start()`, so the application finds the log path when it starts.
  // The inner block ends the `CProfile` before that.
  app_ = nullptr;
  {
    CProfile profile(profile_.c_str());
    profile.WriteString("Settings", "LogFilePath", (root_ / "trace.txt").c_str(), nullptr);
  }
  start();
  EXPECT_TRUE(doc().IsLogging());
  EXPECT_EQ(frame().statusBar().GetPaneText(1), (root_ / "trace.txt").string());
  // The written line is stamped with the fake clock's time, 09:30:15.250.
  doc().WriteChars("last words\n");
  {
    platform::ui::ScriptedAnswers answers;
    // Answering No leaves the exit undone, so no exit dump is written yet.
    answers.answer(platform::ui::IDNO);
    frame().OnCommand(ID_APP_EXIT);
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].text.substr(0, 40), "The logging to file is currently active!");
    EXPECT_EQ(answers.shown()[0].type, platform::ui::MB_YESNO | platform::ui::MB_ICONERROR);
  }
  const std::string dump = dataFolder() + "/log/KIVO.TXT";
  EXPECT_FALSE(std::filesystem::exists(dump));
  {
    platform::ui::ScriptedAnswers answers;
    answers.answer(platform::ui::IDYES);
    frame().OnCommand(ID_APP_EXIT);
  }
  // After Yes, the exit dump holds the date line, the stamped line and a trailing empty line, each
  // ending in CR LF.
  EXPECT_EQ(read(dump), "<TRACEDATE:09.03.2026>\r\n09:30:15.250 last words\r\n\r\n");
}

TEST_F(KivoWindowTest, ToggleCommandsCheckAndStoreTheirSettings) {
  start();
  // Each command must flip its own check mark. Only six of these eight are looked for in the
  // profile below.
  for (uint32_t id : {ID_AUTO_ON_TOP, ID_ALWAYS_ON_TOP, ID_TIMESTAMPS, ID_FORMAT_XML, ID_SMALL_FONT, ID_LONG_LINES,
                      ID_SLOW_UPDATE, ID_STOP_DISPLAY}) {
    const bool before = frame().command(id)->isChecked();
    frame().OnCommand(id);
    EXPECT_NE(frame().command(id)->isChecked(), before) << id;
  }
  const std::string text = read(profile_);
  // `ShowTimeStamps=0` expects timestamps to start out on, so the one toggle turns them off.
  for (const char* line : {"AutoOnTop=1", "AlwaysOnTop=1", "ShowTimeStamps=0", "FormatXML=1", "UseSmallFont=1",
                           "UseLongLines=1"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // After the long-lines toggle, the document has 160 columns.
  EXPECT_EQ(doc().GetColumnCount(), 160);
  EXPECT_TRUE(frame().windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(frame().toolBar(1).isVisibleTo(&frame()));
  frame().OnCommand(ID_VIEW_TOOLBAR);
  EXPECT_FALSE(frame().command(ID_VIEW_TOOLBAR)->isChecked());
}

TEST_F(KivoWindowTest, CopyCommandsPutTheLinesOnTheClipboard) {
  start();
  app_->settings().ShowTimeStamps = false;
  doc().WriteChars("first\nsecond\n");
  frame().OnCommand(ID_COPY_BUFFER);
  // The buffer is "first", "second" and the empty line after the last "\n", each followed by CR
  // LF.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "first\r\nsecond\r\n\r\n");
  // Copy Screen copies what is in sight, so the window is sized, shown and laid out first. At
  // 400x300, all three lines fit.
  frame().resize(400, 300);
  frame().show();
  QCoreApplication::processEvents();
  frame().OnCommand(ID_COPY_SCREEN);  // everything is in sight
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "first\r\nsecond\r\n\r\n");
  frame().OnCommand(ID_CLEAR_SCREEN);
  // After Clear Screen, the last line index is 0.
  EXPECT_EQ(doc().GetLastLine(), 0);
}

}  // namespace
}  // namespace kivo::test
