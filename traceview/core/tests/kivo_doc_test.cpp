#include "traceview/kivo_doc.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>

#include "kivo_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class KivoDocTest : public KivoFixture {};

TEST_F(KivoDocTest, FirstLineHasADateLineAndEveryLineATimeStamp) {
  doc_->WriteChars("first\nsecond");
  now_.advance(std::chrono::milliseconds(1500));
  doc_->WriteChars("\nthird\n");
  EXPECT_EQ(lines(), (Lines{"<TRACEDATE:09.03.2026>|80FF0000", "14:05:07.042 first", "14:05:07.042 second",
                            "14:05:08.542 third", ""}));

  app_->settings().ShowTimeStamps = false;
  doc_->WriteChars("plain\n");
  EXPECT_EQ(lines()[4], "plain");
}

TEST_F(KivoDocTest, DateLineKeepsTheColourOfTheLineAfterIt) {
  doc_->SetLineAttribute(0xFF);
  doc_->WriteChars("red\n");
  EXPECT_EQ(lines(), (Lines{"<TRACEDATE:09.03.2026>|80FF0000", "14:05:07.042 red|000000FF", "|000000FF"}));
}

TEST_F(KivoDocTest, NewDayWritesADateLineAndMovesTheDailyLog) {
  const std::string log = root() + "/trace_20260101.txt";
  app_->settings().LogFilePath = log;
  app_->settings().LogFileDaily = true;
  doc_->OnNewDocument();
  EXPECT_EQ(doc_->GetTitle(), "trace_20260309.txt");
  doc_->WriteChars("monday\n");
  now_.set(utc(2026, 3, 10, 0, 0, 1));
  doc_->WriteChars("tuesday\n");
  EXPECT_EQ(doc_->GetLogFile(), root() + "/trace_20260310.txt");
  // The first stamped line is a new day too: logging starts in today's file.
  EXPECT_EQ(read(log), "");
  EXPECT_EQ(read(root() + "/trace_20260309.txt"), "<TRACEDATE:09.03.2026>\r\n14:05:07.042 monday\r\n");
  EXPECT_EQ(read(root() + "/trace_20260310.txt"), "<TRACEDATE:10.03.2026>\r\n00:00:01.000 tuesday\r\n");
}

// The view shows a trace line wider than itself in several stamped lines; the log file holds it
// as it came, once, after its first stamp.
TEST_F(KivoDocTest, TraceLineWiderThanTheViewIsLoggedWholeWithOneStamp) {
  app_->settings().LogFilePath = root() + "/trace_20260309.txt";
  app_->settings().LogFileDaily = true;
  doc_->OnNewDocument();
  std::string line;
  for (int i = 0; line.size() < 150; ++i) line += "/var/spool/in/0440" + std::to_string(i) + ".txt;";
  line.resize(150);
  doc_->WriteChars((line + "\n").c_str());
  EXPECT_EQ(lines(), (Lines{"<TRACEDATE:09.03.2026>|80FF0000", "14:05:07.042 " + line.substr(0, 67),
                            "14:05:07.042 " + line.substr(67, 67), "14:05:07.042 " + line.substr(134), ""}));

  // Midnight passes while a line is written, before it wraps: the line stays whole in the old
  // day's file, and the date line and the new day's file come with the next line.
  now_.set(utc(2026, 3, 9, 23, 59, 59, 990));
  doc_->WriteChars(line.substr(0, 100).c_str());
  now_.set(utc(2026, 3, 10, 0, 0, 0, 5));
  doc_->WriteChars((line.substr(100) + "\n").c_str());
  doc_->WriteChars("next\n");
  EXPECT_EQ(read(root() + "/trace_20260309.txt"),
            "<TRACEDATE:09.03.2026>\r\n14:05:07.042 " + line + "\r\n23:59:59.990 " + line + "\r\n");
  EXPECT_EQ(read(root() + "/trace_20260310.txt"), "<TRACEDATE:10.03.2026>\r\n00:00:00.005 next\r\n");
}

TEST_F(KivoDocTest, MakeLogFileNameReplacesOrAppendsTheDate) {
  struct Case {
    std::string base, expected;
  };
  const std::string data = root() + "/Quillane/Data/log/";
  for (const Case& c : std::vector<Case>{{"/var/log/kivo_1999.log", "/var/log/kivo_20260309.log"},
                                         {"/var/log/kivo.log", "/var/log/kivo_20260309.log"},
                                         {"/var/log/kivo_x", "/var/log/kivo_x_20260309.txt"},
                                         {"/var/log/_12", "/var/log/_20260309.txt"},
                                         {"", data + "KIVOLOG_20260309.txt"},
                                         {"mine_7.txt", data + "mine_20260309.txt"}}) {
    EXPECT_EQ(CKivoDoc::MakeLogFileName(c.base), c.expected) << c.base;
  }
  EXPECT_TRUE(std::filesystem::is_directory(data));
}

TEST_F(KivoDocTest, LogToFileProposesTheDailyNameAndTogglesLogging) {
  dialogs_.logPath = root() + "/my.txt";
  dialogs_.logDaily = true;
  doc_->OnLogToFile();
  EXPECT_EQ(dialogs_.shown, (Lines{"LogToFile:" + root() + "/Quillane/Data/log/KIVOLOG_20260309.txt"}));
  EXPECT_TRUE(doc_->IsLogging());
  EXPECT_NE(profile().find("LogFilePath=" + root() + "/my.txt"), std::string::npos);
  EXPECT_NE(profile().find("LogFileDaily=1"), std::string::npos);
  doc_->WriteChars("logged\n");
  doc_->OnLogToFile();  // while logging: off, without a dialog
  EXPECT_FALSE(doc_->IsLogging());
  EXPECT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(app_->settings().LogFilePath, "");
  // Daily: the first day's line already goes to the dated file.
  EXPECT_EQ(read(root() + "/my_20260309.txt"), "<TRACEDATE:09.03.2026>\r\n14:05:07.042 logged\r\n");

  // A file that cannot be opened: logging stays off, the path stays stored, the user is told.
  dialogs_.logPath = root() + "/missing/folder/x.txt";
  doc_->OnLogToFile();
  EXPECT_FALSE(doc_->IsLogging());
  EXPECT_EQ(app_->settings().LogFilePath, dialogs_.logPath);
  EXPECT_EQ(dialogs_.shown.back(), "LoggingFailed:" + dialogs_.logPath);
}

TEST_F(KivoDocTest, MarkedLineIsMarkedOnceAndStopsTheDisplayFiveLinesLater) {
  app_->settings().markers = {"ALARM", "fire"};
  app_->settings().StopOnMark = true;
  app_->settings().ShowTimeStamps = false;
  doc_->WriteChars("quiet\nALARM fire\n");
  EXPECT_EQ(lines(), (Lines{"quiet", "ALARM fire|40000000", ""}));
  EXPECT_EQ(doc_->stopCountdown(), 5);
  doc_->WriteChars("1\n2\n3\n4\n");
  EXPECT_FALSE(doc_->IsFrozen());
  doc_->WriteChars("5\n");
  EXPECT_TRUE(doc_->IsFrozen());
  doc_->WriteChars("6 ALARM\n");  // still written and marked, not shown
  EXPECT_EQ(doc_->GetLineAttribute(7), foundation::CStreamDoc::kMarked);
  EXPECT_EQ(doc_->GetLastLine(), 7);

  doc_->OnStopDisplay();  // the user lets it run again: idle
  EXPECT_FALSE(doc_->IsFrozen());
  EXPECT_EQ(doc_->stopCountdown(), 0);
  EXPECT_EQ(doc_->stopTimer(), 0u);
}

TEST_F(KivoDocTest, StopTimerFreezesAtTheFirstLineEndAfterFiveSeconds) {
  app_->settings().markers = {"ALARM"};
  app_->settings().StopOnMark = true;
  doc_->WriteChars("ALARM\n");
  ticks_.advance(5000);
  doc_->WriteChars("partial");
  EXPECT_FALSE(doc_->IsFrozen());
  ticks_.advance(100);  // the timer's resolution is added to its period
  doc_->WriteChars(" line\n");
  EXPECT_TRUE(doc_->IsFrozen());
  const int shown = doc_->GetLastLine();
  doc_->WriteChars("more\nand more\n");  // the display stands still
  EXPECT_EQ(doc_->GetLastLine(), shown);
  EXPECT_EQ(doc_->stopTimer(), 0u);
}

// A timer token of 0 means that no timer runs: it must not count as expired, even when the
// tick counter stands where a token of 0 would have expired.
TEST_F(KivoDocTest, StopTimerNeverSetNeverFreezes) {
  ticks_.set(0x10);
  doc_->WriteChars("one\ntwo\n");
  EXPECT_FALSE(doc_->IsFrozen());
  app_->settings().markers = {"x"};
  doc_->WriteChars("x\n");  // StopOnMark off: marked, no countdown
  EXPECT_FALSE(doc_->IsFrozen());
  EXPECT_EQ(doc_->stopTimer(), 0u);
}

TEST_F(KivoDocTest, MarkersAreCheckedWhenTheRingWraps) {
  app_->settings().markers = {"ALARM"};
  app_->settings().ShowTimeStamps = false;
  for (int i = 0; i < CKivoDoc::kLines - 1; ++i) doc_->WriteChars("x\n");
  ASSERT_EQ(doc_->GetCurrentLine(), CKivoDoc::kLines - 1);
  doc_->WriteChars("ALARM\n");  // completes the last ring line; the current line wraps to 0
  ASSERT_EQ(doc_->GetCurrentLine(), 0);
  EXPECT_EQ(doc_->GetLineAttribute(CKivoDoc::kLines - 1), foundation::CStreamDoc::kMarked);
}

TEST_F(KivoDocTest, SaveTriggerSavesTheBufferOnceAndNotesTheFile) {
  app_->settings().SaveTriggerText = "saved";  // the note itself contains "saved"
  doc_->ResetBuffer(CKivoDoc::kLongColumns);     // room for the temporary folder's long name
  doc_->WriteChars("before\nsaved now\nafter\n");
  const std::string file = root() + "/tmp/KIVOLOG_20260309_140507.txt";
  EXPECT_EQ(savedFiles(), (Lines{"KIVOLOG_20260309_140507.txt"}));
  EXPECT_EQ(read(file), "<TRACEDATE:09.03.2026>\r\n14:05:07.042 before\r\n14:05:07.042 saved now\r\n"
                        "14:05:07.042 after\r\n\r\n");
  const Lines shown = lines();
  EXPECT_EQ(std::vector<std::string>(shown.end() - 3, shown.end()),
            (Lines{"", "14:05:07.042 Trace saved to: " + file + "|80FF0000", ""}));

  // A second trigger in the same second gets a file of its own.
  doc_->WriteChars("saved again\n");
  doc_->WriteChars("saved thrice\n");
  EXPECT_EQ(savedFiles(), (Lines{"KIVOLOG_20260309_140507.txt", "KIVOLOG_20260309_140507_1.txt",
                                 "KIVOLOG_20260309_140507_2.txt"}));
}

TEST_F(KivoDocTest, SaveTriggerWithClearKeepsOnlyTheNote) {
  dialogs_.triggerText = "  DUMP ";
  dialogs_.triggerClear = true;
  doc_->OnSaveOnTrigger();
  doc_->ResetBuffer(CKivoDoc::kLongColumns);
  EXPECT_EQ(app_->settings().SaveTriggerText, "DUMP");
  EXPECT_NE(profile().find("SaveTriggerText=DUMP"), std::string::npos);
  doc_->WriteChars("one\nDUMP\n");
  const std::string file = root() + "/tmp/KIVOLOG_20260309_140507.txt";
  EXPECT_EQ(lines(), (Lines{"", "14:05:07.042 Trace saved to: " + file + "|80FF0000", ""}));

  // No temporary folder: the failure is reported and noted as such, and the buffer is kept.
  std::filesystem::remove_all(root() + "/tmp");
  doc_->WriteChars("DUMP\n");
  EXPECT_EQ(dialogs_.shown.back(), "SaveFailed:" + file + ": No such file or directory");
  const Lines shown = lines();
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[2], "14:05:07.042 DUMP");
  EXPECT_EQ(shown[4], "14:05:07.042 Trace not saved to: " + file + ": No such file or directory|80FF0000");
}

// The temporary folder is shared: whatever somebody put there under the save's name (a link to
// a file of ours, a link to a file not there yet) is passed over, never followed.
TEST_F(KivoDocTest, SaveTriggerNeverFollowsALinkPlantedInTheTemporaryFolder) {
  namespace fs = std::filesystem;
  app_->settings().SaveTriggerText = "DUMP";
  doc_->ResetBuffer(CKivoDoc::kLongColumns);
  const std::string victim = root() + "/victim.cfg";
  std::ofstream(victim) << "precious";
  const std::string tmp = root() + "/tmp/KIVOLOG_20260309_140507";
  fs::create_symlink(victim, tmp + ".txt");
  fs::create_symlink(root() + "/created_by_link.txt", tmp + "_1.txt");
  doc_->WriteChars("DUMP\n");

  EXPECT_EQ(read(victim), "precious");
  EXPECT_FALSE(fs::exists(root() + "/created_by_link.txt"));
  const std::string saved = tmp + "_2.txt";
  EXPECT_EQ(read(saved), "<TRACEDATE:09.03.2026>\r\n14:05:07.042 DUMP\r\n\r\n");
  EXPECT_EQ(fs::status(saved).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lines()[3], "14:05:07.042 Trace saved to: " + saved + "|80FF0000");

  // Every name taken: nothing is saved, and the user is told.
  for (int n = 3; n < 100; ++n) fs::create_symlink(victim, tmp + "_" + std::to_string(n) + ".txt");
  fs::remove(saved);
  fs::create_symlink(victim, saved);
  dialogs_.shown.clear();
  doc_->WriteChars("DUMP\n");
  EXPECT_EQ(dialogs_.shown, (Lines{"SaveFailed:" + tmp + "_99.txt: File exists"}));
  EXPECT_EQ(read(victim), "precious");
}

TEST_F(KivoDocTest, PrintFileReplacesOnlyARegularFileOfItsOwn) {
  namespace fs = std::filesystem;
  const std::string victim = root() + "/victim.cfg";
  std::ofstream(victim) << "precious";
  const std::string link = root() + "/tmp/link.TXT";
  fs::create_symlink(victim, link);
  EXPECT_EQ(doc_->SaveToOwnFile(link), ELOOP);
  const std::string hard = root() + "/tmp/hard.TXT";
  fs::create_hard_link(victim, hard);
  EXPECT_EQ(doc_->SaveToOwnFile(hard), EPERM);
  EXPECT_EQ(read(victim), "precious");

  const std::string own = root() + "/tmp/KIVO.TXT";
  std::ofstream(own) << "an older print, longer than the buffer is now";
  doc_->WriteChars("x\n");
  EXPECT_EQ(doc_->SaveToOwnFile(own), 0);
  EXPECT_EQ(read(own), "<TRACEDATE:09.03.2026>\r\n14:05:07.042 x\r\n\r\n");
}

// The buttons and the log pane follow the document: onStateChanged comes once the write that
// stopped the display or lost the log file is done, and a lost log file is reported once.
TEST_F(KivoDocTest, StopOnMarkAndALostLogFileAreToldWhenTheyHappen) {
  int told = 0;
  doc_->onStateChanged = [&] { ++told; };
  app_->settings().markers = {"ALARM"};
  app_->settings().StopOnMark = true;
  doc_->WriteChars("ALARM\n1\n2\n3\n4\n");
  EXPECT_EQ(told, 0);
  doc_->WriteChars("5\n");
  EXPECT_TRUE(doc_->IsFrozen());
  EXPECT_EQ(told, 1);
  doc_->WriteChars("6\n");
  EXPECT_EQ(told, 1);
  doc_->OnStopDisplay();
  EXPECT_EQ(told, 2);

  std::filesystem::create_directory(root() + "/logs");
  dialogs_.logPath = root() + "/logs/trace.txt";
  doc_->OnLogToFile();
  EXPECT_EQ(told, 3);
  std::filesystem::remove_all(root() + "/logs");  // the folder goes away while logging
  const std::string line(70, 'x');
  for (int i = 0; i < 200 && doc_->IsLogging(); ++i) doc_->WriteChars((line + "\n").c_str());
  EXPECT_FALSE(doc_->IsLogging());
  EXPECT_EQ(told, 4);
  EXPECT_EQ(dialogs_.shown.back(), "LoggingFailed:" + root() + "/logs/trace.txt");
  doc_->WriteChars("more\n");
  EXPECT_EQ(std::count_if(dialogs_.shown.begin(), dialogs_.shown.end(),
                          [](const std::string& s) { return s.starts_with("LoggingFailed:"); }),
            1);

  // Switched off by the user: nothing to report.
  dialogs_.shown.clear();
  dialogs_.logPath = root() + "/trace.txt";
  doc_->OnLogToFile();
  doc_->OnLogToFile();
  EXPECT_FALSE(doc_->IsLogging());
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_TRUE(dialogs_.shown[0].starts_with("LogToFile:")) << dialogs_.shown[0];
  EXPECT_EQ(told, 6);
}

TEST_F(KivoDocTest, TogglesAndDialogsStoreTheirSettings) {
  doc_->OnLongLines();
  EXPECT_EQ(doc_->GetColumnCount(), 160);
  doc_->OnSmallFont();
  EXPECT_EQ(doc_->GetFontSize(), 8);
  EXPECT_EQ(doc_->GetFontFace(), "CourierNew");
  doc_->OnSlowUpdate();
  EXPECT_EQ(doc_->GetUpdateThrottle(), 100);
  doc_->OnSlowUpdate();
  EXPECT_EQ(doc_->GetUpdateThrottle(), 0);
  dialogs_.markerLines = "one\r\n\r\n two\r\n";
  dialogs_.markerStop = true;
  app_->settings().markers = {"a", "b"};
  doc_->OnMark();
  EXPECT_EQ(dialogs_.shown.back(), "Marker:a\r\nb");
  EXPECT_EQ(app_->settings().markers, (Lines{"one", " two"}));
  const std::string text = profile();
  for (const char* line : {"UseLongLines=1", "UseSmallFont=1", "StopOnMark=1", "M1=one", "M2=\" two\""}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  dialogs_.ok = false;
  doc_->OnMark();
  EXPECT_EQ(app_->settings().markers, (Lines{"one", " two"}));
}

TEST_F(KivoDocTest, ClearScreenWritesADateLineAgainAndRunsTheDisplay) {
  doc_->WriteChars("x\n");
  doc_->OnStopDisplay();
  EXPECT_TRUE(doc_->IsFrozen());
  doc_->OnClearScreen();
  EXPECT_FALSE(doc_->IsFrozen());
  doc_->WriteChars("y\n");
  EXPECT_EQ(lines(), (Lines{"<TRACEDATE:09.03.2026>|80FF0000", "14:05:07.042 y", ""}));
}

}  // namespace
