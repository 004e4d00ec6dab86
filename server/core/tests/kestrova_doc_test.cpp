/*
 * Tests the configuration document against real files in the fixture's temporary folder, read back
 * through CProfile. Together they cover locating the files from a bootstrap file, reading and
 * writing settings, messages, sources and outputs, activation and output opening, change detection
 * with the second copy, and the log mirror. The recording paging server lets each test compare the
 * exact send and check commands. Modification times are set by hand wherever change detection
 * matters. Several tests check that held packets or joined lines are paged before a reload, a
 * source replacement or the document's end.
 */
#include "core/kestrova_doc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/profile.h"
#include "expr/process_data.h"
#include "kestrova_doc_fixture.h"
#include "platform/clock.h"

namespace {

using core::CKestrovaDoc;
using core_test::DocumentTest;
using core_test::LogLine;

// Passes "<missing>" as the default, so an absent key can be told apart from a key that was
// written with an empty value.
std::string value(const std::string& file, const char* section, const char* key) {
  return CProfile(file.c_str()).GetString(section, key, "<missing>");
}

// Section names in the order CProfile reports them; most tests compare that order directly.
std::vector<std::string> sectionNames(const std::string& file) {
  std::vector<std::string> names;
  CProfile(file.c_str()).GetSectionNames(names);
  return names;
}

// Key names of one section in the order CProfile reports them; the writing tests use this to check
// both the key order and which default keys were deleted.
std::vector<std::string> keyNames(const std::string& file, const char* section) {
  CProfile profile(file.c_str());
  std::vector<std::string> names;
  CSection(&profile, section).GetKeyNames(names);
  return names;
}

// Sets the access time and the modification time to the same instant, so each change has a
// distinct, known modification time whatever the test's pace.
void setFileTime(const std::string& file, time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0)) << file;
}

// ---- Files ----

using LocateConfigFiles = DocumentTest;

// CfgPath gives the folder of the configuration file, with or without a trailing slash, and the
// instance name goes between "Kestrova" and ".cfg". The second copy from CfgPath2 never carries
// the instance name. An empty CfgPath leaves a bare relative "Kestrova.cfg".
TEST_F(LocateConfigFiles, NamesConfigurationAndSecondCopyFromBootstrap) {
  struct Case {
    const char* bootstrapText;
    const char* instance;
    std::string configFile;
    std::string secondCopy;
  };
  // Without CfgPath, the bootstrap file is also the configuration file.
  const std::string boot = path("Kestrova.cfg");
  const Case cases[] = {
      {"", "", boot, ""},
      {"", "Lab2", path("KestrovaLab2.cfg"), ""},
      {"[Settings]\nCfgPath=/data/kestrova\n", "", "/data/kestrova/Kestrova.cfg", ""},
      {"[Settings]\nCfgPath=/data/kestrova/\nCfgPath2=/mirror\n", "Lab2", "/data/kestrova/KestrovaLab2.cfg",
       "/mirror/Kestrova.cfg"},
      {"[Settings]\nCfgPath=\n", "", "Kestrova.cfg", ""},
  };
  for (const auto& c : cases) {
    // The bootstrap is rewritten for each case, so an empty text leaves an empty file rather than
    // the previous case's text.
    std::ofstream(boot, std::ios::binary | std::ios::trunc) << c.bootstrapText;
    const core::ConfigFiles files = core::LocateConfigFiles(boot, c.instance);
    EXPECT_EQ(boot, files.bootstrap);
    EXPECT_EQ(c.configFile, files.configFile) << c.bootstrapText << c.instance;
    EXPECT_EQ(c.secondCopy, files.secondCopy) << c.bootstrapText << c.instance;
  }

  // The environment names the bootstrap file in place of the program's path.
  std::ofstream(boot, std::ios::binary | std::ios::trunc) << "[Settings]\nCfgPath=/data/kestrova\n";
  ::setenv("KESTROVA_BOOTSTRAP", boot.c_str(), 1);
  // The one-argument overload reads the bootstrap named by KESTROVA_BOOTSTRAP. The variable is
  // unset afterwards because the environment is shared by every later test in the process.
  EXPECT_EQ("/data/kestrova/KestrovaLab2.cfg", core::LocateConfigFiles("Lab2").configFile);
  ::unsetenv("KESTROVA_BOOTSTRAP");
}

// ---- Reading ----

TEST_F(DocumentTest, MissingFileReadsAsDefaults) {
  // No configuration is written, so the document reads a file that does not exist.
  auto document = readDocument();
  const core::KestrovaSettings defaults;
  const auto& s = document->settings();
  // EndOfMessage is kept in its escaped stored form, a backslash and an n; it is turned into bytes
  // only by DecodeEndOfMessage.
  EXPECT_EQ("\\n", s.EndOfMessage);
  EXPECT_EQ('~', s.CtrlReplaceChar);
  EXPECT_EQ(1000, s.MultilineTimeout);
  EXPECT_EQ(250, s.MaxMessageLength);
  EXPECT_EQ(160, s.MaxPackedLength);
  EXPECT_TRUE(s.ShowInMessages);
  EXPECT_TRUE(s.ShowSentMessages);
  EXPECT_EQ(1, s.UseSubject);
  EXPECT_EQ(1, s.UseBody);
  EXPECT_EQ(0, s.AutoActivate);
  EXPECT_TRUE(document->messages().empty());
  EXPECT_TRUE(document->sources().empty());
  EXPECT_TRUE(document->outputs().empty());
  // The log's size is a fixed constant, not a setting.
  EXPECT_EQ(CKestrovaDoc::kLogColumns, document->GetColumnCount());
  EXPECT_EQ(CKestrovaDoc::kLogLines, document->GetLineCount());
}

TEST_F(DocumentTest, ReadsSettingsWithTheirNumberRules) {
  // MultilineTimeout, LineTimeout, MaxMessageLength, MaxPackedLength, SocketPort and Baud follow
  // C number rules; every other number is plain decimal.
  writeConfig(
      "[Settings]\nAutoActivate=0x1\nUsedCharset=2\nEndOfMessage=\\r\\n\nCtrlReplaceChar=#x\nMoreLineMessages=1\n"
      "FilterEscapes=1\nRemoveLeadingSpaces=010\nMultilineTimeout=0x10\nShowInMessages=0\nShowSentMessages=0\n"
      "UseLineTimeout=1\nLineTimeout=010\nMaxMessageLength=0x20\nMaxPackedLength=100\nReplaceControlChars=1\n"
      "[MailServer]\nUseSubject=0\nUseBody=0\nPackBody=1\nIncMailFrom=1\nIncMailTo=1\n"
      "[InSource1]\nSource=5\nSocketPort=0x7D1\nBaud=010\nPort=0x3\n");
  // Each value below is paired with its stored text, so the expected numbers show which of the two
  // rules was applied.
  auto document = readDocument();
  const auto& s = document->settings();
  EXPECT_EQ(0, s.AutoActivate);  // "0x1" read as decimal is 0
  EXPECT_EQ(2, s.UsedCharset);
  EXPECT_EQ("\\r\\n", s.EndOfMessage);
  // Only the first character of "#x" is kept.
  EXPECT_EQ('#', s.CtrlReplaceChar);
  EXPECT_EQ(1, s.MoreLineMessages);
  EXPECT_EQ(1, s.FilterEscapes);
  // "010" as plain decimal is 10; under C rules LineTimeout's "010" is octal and reads as 8.
  EXPECT_EQ(10, s.RemoveLeadingSpaces);
  EXPECT_EQ(16, s.MultilineTimeout);
  EXPECT_FALSE(s.ShowInMessages);
  EXPECT_FALSE(s.ShowSentMessages);
  EXPECT_EQ(1, s.UseLineTimeout);
  EXPECT_EQ(8, s.LineTimeout);
  EXPECT_EQ(32, s.MaxMessageLength);
  EXPECT_EQ(100, s.MaxPackedLength);
  EXPECT_EQ(1, s.ReplaceControlChars);
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1, 1}),
            (std::vector<int>{s.UseSubject, s.UseBody, s.PackBody, s.IncMailFrom, s.IncMailTo}));
  ASSERT_EQ(1u, document->sources().size());
  // 0x7D1 is 2001.
  EXPECT_EQ(2001, document->sources()[0]->SocketPort);
  EXPECT_EQ(8, document->sources()[0]->Baud);
  // Port is not among the C-rule keys, so "0x3" stops at the x and reads as 0.
  EXPECT_EQ(0, document->sources()[0]->Port);
}

TEST_F(DocumentTest, ListsEndAtTheirFirstEmptySection) {
  // Messages stop at the missing Message3, so Message4 is never read. The output list ends at
  // OutDest2, which has no Id, so OutDest3 is not read either.
  writeConfig(
      "[Message1]\nName=One\nLeftTrigger=FIRE ??\nMidTrigger2=HALL\nCaseSensitive=0\nActive=0\n"
      "[Message2]\nLeftTrigger=GAS\nReceiver=0171\nText=t\nContinueChecking=1\nPackMessages=1\n"
      "[Message4]\nName=Four\n"
      "[InSource1]\nSource=1\nName=Com\nPort=2\nParity=2\nProtocol=1\nOutId=3\n"
      "[InSource2]\nSource=9\nName=Unknown\n"
      "[InSource3]\nSource=2\nName=Files\nFile=/var/spool/*.txt\nRemoveFile=1\n"
      "[InSource4]\nSource=0\nName=End\n"
      "[InSource5]\nSource=1\nName=AfterEnd\n"
      "[OutDest1]\nId=3\nDest=2\nName=Copy\nFile=/tmp/copy.txt\nFileMode=0\n"
      "[OutDest2]\nName=NoId\n"
      "[OutDest3]\nId=4\n");
  auto document = readDocument();

  ASSERT_EQ(2u, document->messages().size());
  const core::CMessage& one = document->messages()[0];
  EXPECT_EQ("One", one.Name);
  EXPECT_EQ("HALL", one.MidTrigger[1]);
  EXPECT_FALSE(one.CaseSensitive);
  EXPECT_FALSE(one.Active);
  EXPECT_TRUE(one.MatchLine("fire 12 hall"));  // compiled
  const core::CMessage& two = document->messages()[1];
  // Message2 has no Name and still counts; CaseSensitive and Active default to true.
  EXPECT_EQ("", two.Name);
  EXPECT_TRUE(two.CaseSensitive);
  EXPECT_TRUE(two.ContinueChecking);
  EXPECT_TRUE(two.PackMessages);
  EXPECT_TRUE(two.Active);

  ASSERT_EQ(2u, document->sources().size());  // type 9 skipped, type 0 ends the list
  EXPECT_EQ("Com", document->sources()[0]->Name);
  EXPECT_EQ(2, document->sources()[0]->Port);
  EXPECT_EQ(2, document->sources()[0]->Parity);
  EXPECT_EQ(1, document->sources()[0]->Protocol);
  EXPECT_EQ(3, document->sources()[0]->OutId);
  // Baud was not given; 9600 is its default.
  EXPECT_EQ(9600, document->sources()[0]->Baud);
  EXPECT_EQ("Files", document->sources()[1]->Name);
  EXPECT_EQ(2, document->sources()[1]->Type);
  EXPECT_TRUE(document->sources()[1]->RemoveFile);

  ASSERT_EQ(1u, document->outputs().size());
  EXPECT_EQ("Copy", document->outputs()[0]->Name);
  EXPECT_EQ(2, document->outputs()[0]->Dest);
  EXPECT_EQ(0, document->outputs()[0]->FileMode);
  // The output's Port was not given; 9 is its default.
  EXPECT_EQ(9, document->outputs()[0]->Port);
}

// ---- Writing ----

TEST_F(DocumentTest, WritesMessagesDeletingDefaultsAndStaleSections) {
  // Reading stops before Message6, which holds only a Receiver, so five messages are read.
  writeConfig(
      "[Message1]\nName=A\n[Message2]\nName=B\n[Message3]\nName=C\n[Message4]\nName=D\n[Message5]\nName=E\n"
      "[Message6]\nReceiver=only\n[Message7]\nName=G\n");
  auto document = readDocument();
  ASSERT_EQ(5u, document->messages().size());
  core::CMessageArray messages(2);
  messages[0].Name = "Fire";
  messages[0].LeftTrigger = "FIRE ??";
  messages[0].MidTrigger[2] = "HALL";
  messages[0].Receiver = "0171";
  messages[0].CaseSensitive = false;
  messages[0].Active = false;
  messages[1].Name = "";
  messages[1].LeftTrigger = "GAS";
  messages[1].ContinueChecking = true;
  messages[1].PackMessages = true;
  document->ReplaceMessages(messages);

  // Message3 to Message5 lay in the written range and are deleted; Message6 and Message7 lie
  // beyond the first section that ends the list and stay as they were.
  EXPECT_EQ((std::vector<std::string>{"Message1", "Message2", "Message6", "Message7"}), sectionNames(configFile()));
  // Only values that differ from their defaults are written, so "0" is stored for CaseSensitive
  // and Active because both default to true. MidTrigger[2] is stored as MidTrigger3, because key
  // numbers count from one.
  EXPECT_EQ((std::vector<std::string>{"Name", "Receiver", "LeftTrigger", "MidTrigger3", "CaseSensitive", "Active"}),
            keyNames(configFile(), "Message1"));
  EXPECT_EQ("0", value(configFile(), "Message1", "Active"));
  EXPECT_EQ("0", value(configFile(), "Message1", "CaseSensitive"));
  EXPECT_EQ((std::vector<std::string>{"Name", "LeftTrigger", "ContinueChecking", "PackMessages"}),
            keyNames(configFile(), "Message2"));
  EXPECT_TRUE(document->messages()[0].MatchLine("fire 12 hall"));  // compiled again
  // Writing updates the document's record of the file, so its own write does not count as a change
  // from outside.
  EXPECT_FALSE(document->ConfigChanged());                         // our own write

  // What was written reads back the same.
  auto reread = readDocument();
  ASSERT_EQ(2u, reread->messages().size());
  EXPECT_EQ("FIRE ??", reread->messages()[0].LeftTrigger);
  EXPECT_FALSE(reread->messages()[0].Active);
  EXPECT_TRUE(reread->messages()[1].PackMessages);
}

TEST_F(DocumentTest, WritesEverySourceAndOutputKeyInOrder) {
  // InSource2 has type 9 and is deleted by the write; InSource3 has no type and ends the stored
  // range, so it and InSource4 stay. OutDest2 lies in the rewritten output range and goes.
  writeConfig(
      "[InSource1]\nSource=1\nName=Old1\nStale=x\n[InSource2]\nSource=9\n[InSource3]\nName=Gap\n"
      "[InSource4]\nSource=2\n[OutDest1]\nId=1\n[OutDest2]\nId=2\n");
  auto document = readDocument();
  core::CInPortArray sources;
  sources.push_back(std::make_unique<core::CInPort>());
  sources[0]->Name = "Alarm";
  sources[0]->Type = 1;
  sources[0]->Port = 3;
  sources[0]->MailPassword = " secret ";
  document->ReplaceSources(std::move(sources));
  core::COutPortArray outputs;
  outputs.push_back(std::make_unique<core::COutPort>());
  outputs[0]->Name = "Copy";
  outputs[0]->Id = 5;
  outputs[0]->Dest = 2;
  outputs[0]->File = "/tmp/copy.txt";
  document->ReplaceOutputs(std::move(outputs));

  // Source and output sections are rewritten whole, every key in a fixed order, defaults included;
  // the unknown key Stale is gone.
  EXPECT_EQ((std::vector<std::string>{"Name", "Source", "File", "RemoveFile", "SocketPort", "MailServer", "MailUser",
                                      "MailPassword", "MailFields", "Port", "Baud", "DataBit", "Parity", "StopBit",
                                      "Mode", "Protocol", "OutId"}),
            keyNames(configFile(), "InSource1"));
  EXPECT_EQ((std::vector<std::string>{"Name", "Id", "Dest", "File", "Port", "Baud", "DataBit", "Parity", "StopBit",
                                      "Mode", "FileMode"}),
            keyNames(configFile(), "OutDest1"));
  // Stored sources go up to the first section without a type; what lies beyond stays.
  auto sections = sectionNames(configFile());
  std::sort(sections.begin(), sections.end());
  EXPECT_EQ((std::vector<std::string>{"InSource1", "InSource3", "InSource4", "OutDest1"}), sections);
  // 2000 is the default SocketPort, written out even though it was not set.
  EXPECT_EQ("2000", value(configFile(), "InSource1", "SocketPort"));
  // File is present with an empty value rather than absent, since the helper would otherwise
  // return "<missing>".
  EXPECT_EQ("", value(configFile(), "InSource1", "File"));

  auto reread = readDocument();
  ASSERT_EQ(1u, reread->sources().size());
  // The password's leading and trailing spaces survive the round trip.
  EXPECT_EQ(" secret ", reread->sources()[0]->MailPassword);
  EXPECT_EQ(3, reread->sources()[0]->Port);
  ASSERT_EQ(1u, reread->outputs().size());
  EXPECT_EQ(5, reread->outputs()[0]->Id);
  EXPECT_EQ("/tmp/copy.txt", reread->outputs()[0]->File);
}

// EndOfMessage and LineTimeout are set back to their defaults, so their keys are deleted. Keys the
// settings writer does not touch, such as Password, stay, and newly written keys follow the
// existing ones. The MailServer keys are written even at their default values.
TEST_F(DocumentTest, WritesSettingsDeletingDefaultsAndMailAlways) {
  writeConfig("[Settings]\nCtrlReplaceChar=#\nPassword=ABC\nEndOfMessage=END\nLineTimeout=500\n");
  auto document = readDocument();
  document->settings().EndOfMessage = "\\n";
  document->settings().LineTimeout = 1000;
  document->settings().MaxPackedLength = 120;
  document->settings().ShowSentMessages = false;
  document->settings().AutoActivate = 1;
  document->WriteSettings();
  document->WriteMailSettings();
  EXPECT_EQ((std::vector<std::string>{"CtrlReplaceChar", "Password", "AutoActivate", "ShowSentMessages",
                                      "MaxPackedLength"}),
            keyNames(configFile(), "Settings"));
  EXPECT_EQ("#", value(configFile(), "Settings", "CtrlReplaceChar"));
  EXPECT_EQ("0", value(configFile(), "Settings", "ShowSentMessages"));
  EXPECT_EQ((std::vector<std::string>{"UseSubject", "UseBody", "PackBody", "IncMailFrom", "IncMailTo"}),
            keyNames(configFile(), "MailServer"));
  EXPECT_FALSE(document->ConfigChanged());
}

// ---- Activation ----

TEST(DecodeEndOfMessage, TurnsEscapesIntoBytes) {
  struct Case {
    const char* stored;
    std::string bytes;
  };
  // Each stored string with the bytes it must decode to; any text that is not an escape passes
  // through unchanged.
  const Case cases[] = {
      {"\\n", "\n"},
      {"\\r\\n", "\r\n"},
      {"\\x0D", "\r"},
      {"END", "END"},
      {"\\t\\f", "\t\f"},
      {"a\\\\b", "a\\b"},
      {"\\x41\\x42", "AB"},
      {"\\x4", "\\x4"},        // fewer than four characters from the backslash: left as it is
      {"\\x0d\\x0a", "\r\n"},  // lower-case digits
      {"\\x5Cx41", "A"},       // the decoded backslash starts the next escape
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, CKestrovaDoc::DecodeEndOfMessage(c.stored)) << c.stored;
}

// Source type 3 is a source that needs no port or file, so activation cannot fail on it.
TEST_F(DocumentTest, ActivatesWithCheckCommandAndDeactivates) {
  writeConfig("[Settings]\nAutoActivate=1\n[InSource1]\nSource=3\nName=Dde\n");
  auto document = readDocument();
  // Puts a line in the log so the test can see that activation clears it.
  document->AppendText("old\n");
  ASSERT_TRUE(document->Activate());
  EXPECT_TRUE(document->IsActive());
  EXPECT_TRUE(logLines(*document).empty());  // activation empties the log
  // Activation sends exactly one check command to the paging server.
  EXPECT_EQ((std::vector<std::string>{core::kCheckCommand}), paging_.commands);
  EXPECT_TRUE(document->Activate());  // already active: nothing again
  EXPECT_EQ(1u, paging_.commands.size());
  document->Deactivate();
  EXPECT_FALSE(document->IsActive());
}

// The call number is handed in as a line of the source ISDN and matched by MidTrigger1 "-21".
// Calls received while inactive are neither paged nor logged.
TEST_F(DocumentTest, AnIsdnCallIsOneUncountedLineOfTheSourceIsdnWhileActive) {
  writeConfig("[Settings]\nAutoActivate=1\nLanguage=1\n"
              "[Message1]\nName=Call\nMidTrigger1=-21\nReceiver=0170\nText=Call {{$INPORT}}: {{$MESSAGE}}\n");
  auto document = readDocument();
  document->OnIsdnCall("049301234-21");  // not active: nothing
  EXPECT_TRUE(paging_.commands.empty());
  EXPECT_TRUE(logLines(*document).empty());

  ASSERT_TRUE(document->Activate());
  document->OnIsdnCall("049301234-21");
  document->OnIsdnCall("-21");
  ASSERT_EQ(3u, paging_.commands.size());
  EXPECT_EQ("[send(*|0170|Call ISDN: 049301234-21|||||)]", paging_.commands[1]);
  EXPECT_EQ("[send(*|0170|Call ISDN: -21|||||)]", paging_.commands[2]);
  // Calls are paged and logged but not counted among the source lines.
  EXPECT_EQ(0u, document->counters().totalLines);
  EXPECT_EQ(core::kColorMatched, logLines(*document)[0].first);
  EXPECT_EQ("049301234-21", logLines(*document)[0].second);
}

// The templated output names a missing folder, but it is only opened on its first write, so
// activation does not fail on it. FileMode=1 creates the file and closes it again; FileMode=0
// keeps it open until deactivation.
TEST_F(DocumentTest, OpensOutputsByTheirKindAndFailsOnOneThatCannotBeOpened) {
  const std::string plain = path("plain.txt");
  const std::string bad = path("missing-folder/bad.txt");
  writeConfig("[Settings]\nAutoActivate=1\n"
              "[OutDest1]\nId=1\nDest=2\nName=Templated\nFile=" + path("missing-folder/{{$INFILE}}") + "\n"
              "[OutDest2]\nId=2\nDest=2\nName=Plain\nFile=" + plain + "\nFileMode=1\n"
              "[OutDest3]\nId=3\nDest=2\nName=Kept\nFile=" + path("kept.txt") + "\nFileMode=0\n");
  auto document = readDocument();
  ASSERT_TRUE(document->Activate());
  // A name with an expression waits for its first write; FileMode closes again at once.
  EXPECT_FALSE(document->outputs()[0]->IsOpen());
  EXPECT_TRUE(std::filesystem::exists(plain));
  EXPECT_FALSE(document->outputs()[1]->IsOpen());
  EXPECT_TRUE(document->outputs()[2]->IsOpen());
  EXPECT_TRUE(prompt_.shown.empty());
  document->Deactivate();
  EXPECT_FALSE(document->outputs()[2]->IsOpen());

  // Swaps the plain output's path for one in a missing folder. The fixed time makes the file count
  // as changed, so ReloadIfChanged reads it.
  writeConfig(readConfig().replace(readConfig().find(plain), plain.size(), bad));
  setFileTime(configFile(), 1'700'000'000);
  document->ReloadIfChanged();
  EXPECT_FALSE(document->Activate());
  EXPECT_FALSE(document->IsActive());
  // After the failure, the output that had opened is closed again, so the document is not left
  // half active.
  EXPECT_FALSE(document->outputs()[2]->IsOpen());
  EXPECT_EQ((std::vector<std::string>{"The currently selected file for message output (" + bad +
                                      ") could not be opened or created."}),
            prompt_.shown);
  // The red log line shortens the path to 30 characters followed by "..." and adds the system's
  // error text.
  EXPECT_EQ((std::vector<LogLine>{{0x0000FF, "Could not open message destination \"Plain=File " +
                                                 bad.substr(0, 30) + "...\": No such file or directory"}}),
            logLines(*document));
  // The failed activation writes AutoActivate back as 0.
  EXPECT_EQ("0", value(configFile(), "Settings", "AutoActivate"));
}

// An output on a FIFO whose reader (a log shipper) is down at the start is a device that went
// away, not a failed activation: said once in red, the sources read and their lines paged; once a
// reader comes, the raw copy reaches it and the log says how much it missed.
TEST_F(DocumentTest, AnOutputFifoWithoutAReaderLeavesTheActivationAndTheSourcesAlone) {
  ::signal(SIGPIPE, SIG_IGN);  // as the programs have it
  // A fake tick source, so the test can move the file source's 30 s look-again interval forward
  // without waiting.
  platform::FakeTickSource ticks(5000);
  const std::string fifo = path("shipper.fifo");
  // The FIFO has no reader when activation opens the output.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string alarms = path("alarms.log");
  writeConfig("[Settings]\nAutoActivate=1\nLanguage=1\nShowSentMessages=0\n"
              "[Message1]\nName=Fire\nLeftTrigger=FIRE\nReceiver=R\n"
              "[InSource1]\nSource=2\nName=File\nFile=" + alarms + "\nOutId=1\n"
              "[OutDest1]\nId=1\nDest=2\nName=Shipper\nFileMode=0\nFile=" + fifo + "\n");
  auto document = readDocument();
  ASSERT_TRUE(document->Activate());
  EXPECT_TRUE(prompt_.shown.empty());
  EXPECT_EQ("1", value(configFile(), "Settings", "AutoActivate"));
  // Same shortening as the log line uses: the first 30 characters, with "..." only when the path
  // is longer.
  const std::string described = "Shipper=File " + fifo.substr(0, 30) + (fifo.size() > 30 ? "..." : "");
  const auto red = [&] {
    std::string text;
    // Joins only the red lines, so other log lines do not disturb the comparison.
    for (const LogLine& line : logLines(*document)) text += line.first == 0x0000FF ? line.second : "";
    return text;
  };
  EXPECT_EQ("Message destination \"" + described + "\": no program reads from its FIFO. What it should get is dropped "
            "until one does; Kestrova looks again at most once a second while bytes come.",
            red());

  const auto fileSays = [&](const std::string& text) {
    std::ofstream(alarms, std::ios::app) << text;
    ticks.advance(31000);  // a file read is looked at again after 30 s
    document->PollSources();
  };
  // Written while nobody reads the FIFO: the line is still paged, and its raw copy is dropped.
  fileSays("FIRE 1\n");
  EXPECT_EQ((std::vector<std::string>{core::kCheckCommand, "[send(*|R|FIRE 1|||||)]"}), paging_.commands);
  // Non-blocking, so the test cannot hang if no bytes arrive.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fileSays("FIRE 2\n");
  char copied[64] = {};
  // Only the second line arrives; the dropped "FIRE 1\n" is the 7 bytes the log reports.
  EXPECT_EQ(7, ::read(reader, copied, sizeof copied));
  EXPECT_STREQ("FIRE 2\n", copied);
  ::close(reader);
  EXPECT_EQ(3u, paging_.commands.size());
  const std::string back = "Message destination \"" + described + "\" has a reader again: 7 bytes were dropped while it had none.";
  EXPECT_NE(std::string::npos, red().find(back)) << red();
}

// ---- Watching the file ----

TEST_F(DocumentTest, SecondCopyReplacesFileOnlyWhenMoreThanTwoSecondsNewer) {
  // The configuration says 100 and the second copy says 120, so the test can see which file was
  // read.
  writeConfig("[Settings]\nMaxPackedLength=100\n");
  const std::string copy = path("copy/Kestrova.cfg");
  std::filesystem::create_directories(path("copy"));
  std::ofstream(copy) << "[Settings]\nMaxPackedLength=120\n";
  // Built directly, to name a second copy that the fixture's makeDocument does not give.
  CKestrovaDoc document({configFile(), configFile(), copy}, prompt_);
  setFileTime(configFile(), 1'700'000'000);
  document.OnNewDocument();
  EXPECT_EQ(100, document.settings().MaxPackedLength);

  // Only whole seconds are compared, and the copy is taken only when it is more than two seconds
  // newer.
  setFileTime(copy, 1'700'000'002);  // exactly 2 s newer: not taken
  EXPECT_FALSE(document.ConfigChanged());
  setFileTime(copy, 1'700'000'002, 900'000'000);  // 2.9 s newer counts as 2 whole seconds
  EXPECT_FALSE(document.ConfigChanged());
  setFileTime(copy, 1'700'000'003);
  EXPECT_TRUE(document.ConfigChanged());
  // ConfigChanged copies the newer second copy over the configuration file before any reload reads
  // it.
  EXPECT_EQ("120", value(configFile(), "Settings", "MaxPackedLength"));
  document.ReloadIfChanged();
  EXPECT_EQ(120, document.settings().MaxPackedLength);
  EXPECT_FALSE(document.ConfigChanged());
}

TEST_F(DocumentTest, ReloadsChangedFileAndActivatesAgainWhenActive) {
  writeConfig("[Message1]\nName=One\nLeftTrigger=A\n");
  setFileTime(configFile(), 1'700'000'000);
  auto document = readDocument();
  ASSERT_TRUE(document->Activate());
  // Same modification time as at reading, so no second check command is sent.
  document->ReloadIfChanged();  // unchanged: nothing happens
  EXPECT_EQ(1u, paging_.commands.size());

  writeConfig("[Message1]\nName=One\nLeftTrigger=A\n[Message2]\nName=Two\nLeftTrigger=B\n");
  setFileTime(configFile(), 1'700'000'060);
  document->ReloadIfChanged();
  EXPECT_EQ(2u, document->messages().size());
  EXPECT_TRUE(document->IsActive());
  // The reload re-activates the document, and that activation sends the second check command.
  EXPECT_EQ(2u, paging_.commands.size());  // activated again: a second check command

  // Inactive: only read.
  document->Deactivate();
  writeConfig("[Message1]\nName=Only\nLeftTrigger=C\n");
  setFileTime(configFile(), 1'700'000'120);
  document->ReloadIfChanged();
  ASSERT_EQ(1u, document->messages().size());
  EXPECT_EQ("Only", document->messages()[0].Name);
  EXPECT_FALSE(document->IsActive());
}

// A configuration file that disappears does not clear the running configuration.
TEST_F(DocumentTest, KeepsRunningConfigurationWhileFileIsGone) {
  writeConfig("[Message1]\nName=One\nLeftTrigger=A\n[InSource1]\nSource=3\nName=Dde\n");
  auto document = readDocument();
  ASSERT_TRUE(document->Activate());
  std::filesystem::rename(configFile(), path("moved.cfg"));
  EXPECT_FALSE(document->ConfigChanged());
  document->ReloadIfChanged();
  EXPECT_EQ(1u, document->messages().size());
  EXPECT_EQ(1u, document->sources().size());
  EXPECT_TRUE(document->IsActive());

  // No time is set here: a file that reappears is read whatever its time.
  writeConfig("[Message1]\nName=Back\nLeftTrigger=B\n");  // once it is there again, it is read
  document->ReloadIfChanged();
  ASSERT_EQ(1u, document->messages().size());
  EXPECT_EQ("Back", document->messages()[0].Name);
  // The new file names no source, so the reload removes the old one.
  EXPECT_TRUE(document->sources().empty());
}

// ---- Pending packets are never dropped ----

class PendingPackets : public DocumentTest {
 protected:
  // One source whose pending packet holds "alarm 1"; the document is active.
  std::unique_ptr<CKestrovaDoc> documentWithPacket() {
    writeConfig(
        "[Message1]\nName=Packed\nLeftTrigger=alarm\nReceiver=0171\nPackMessages=1\n"
        "[InSource1]\nSource=3\nName=Dde\n");
    auto document = readDocument();
    EXPECT_TRUE(document->Activate());
    // PackMessages holds the matched line as a pending packet instead of sending it at once.
    document->DispatchLine(*document->sources()[0], "alarm 1");
    EXPECT_TRUE(document->sources()[0]->HasPendingPacket());
    // Clears the activation's check command, so each test sees only what follows.
    paging_.commands.clear();
    return document;
  }
  const std::vector<std::string> sent_{"[send(*|0171|alarm 1|||||)]"};
  platform::FakeTickSource ticks_;
};

TEST_F(PendingPackets, AreSentBeforeReload) {
  auto document = documentWithPacket();
  writeConfig("[Message1]\nName=Other\nLeftTrigger=x\n");
  setFileTime(configFile(), 1'700'000'000);
  document->ReloadIfChanged();
  // The packet is sent first, and the check command of the new activation follows it.
  EXPECT_EQ((std::vector<std::string>{sent_[0], core::kCheckCommand}), paging_.commands);  // then active again
}

TEST_F(PendingPackets, AreSentBeforeSourcesAreReplaced) {
  auto document = documentWithPacket();
  core::CInPortArray sources;
  sources.push_back(std::make_unique<core::CInPort>());
  sources[0]->Name = "New";
  sources[0]->Type = 3;
  document->ReplaceSources(std::move(sources));
  ASSERT_GE(paging_.commands.size(), 1u);
  EXPECT_EQ(sent_[0], paging_.commands[0]);
  EXPECT_TRUE(document->IsActive());  // and activated again
}

TEST_F(PendingPackets, AreSentAtTheEndOfTheProgram) {
  auto document = documentWithPacket();
  // Destroying the document sends the pending packet.
  document.reset();
  EXPECT_EQ(sent_, paging_.commands);
}

// A joined line that still waits for continuations was taken from the port already.
TEST_F(DocumentTest, DispatchesAHeldJoinedLineBeforeSourcesGo) {
  const std::string sent = "[send(*|0171|alarm 2 hall 3|||||)]";
  // With MoreLineMessages, " hall 3" starting with a space continues "alarm 2"; the joined line is
  // held in case more continuations follow, so nothing is dispatched yet.
  writeConfig("[Settings]\nMoreLineMessages=1\n[Message1]\nName=Alarm\nLeftTrigger=alarm\nReceiver=0171\n"
              "[InSource1]\nSource=3\nName=Dde\n");
  platform::FakeTickSource ticks;
  const auto holdJoinedLine = [](CKestrovaDoc& document) {
    std::vector<std::string> lines;
    for (const char c : std::string("alarm 2\n hall 3\n"))
      document.sources()[0]->ProcessChar(nullptr, lines, static_cast<uint8_t>(c));
    EXPECT_TRUE(lines.empty());
  };
  {
    auto document = readDocument();
    ASSERT_TRUE(document->Activate());
    holdJoinedLine(*document);
    paging_.commands.clear();
    // The new configuration has no source, so the reload removes the source that holds the joined
    // line.
    writeConfig("[Settings]\nMoreLineMessages=1\n[Message1]\nName=Alarm\nLeftTrigger=alarm\nReceiver=0171\n");
    setFileTime(configFile(), 1'700'000'000);
    document->ReloadIfChanged();
    EXPECT_EQ((std::vector<std::string>{sent, core::kCheckCommand}), paging_.commands);
    // The held line is counted once, as the line it became when joined.
    EXPECT_EQ(1u, document->counters().handledLines);
  }
  // Likewise at the end of the program, active or not.
  writeConfig("[Settings]\nMoreLineMessages=1\n[Message1]\nName=Alarm\nLeftTrigger=alarm\nReceiver=0171\n"
              "[InSource1]\nSource=3\nName=Dde\n");
  auto document = readDocument();
  ASSERT_TRUE(document->Activate());
  holdJoinedLine(*document);
  // Deactivated before it ends, yet the held line is still paged on destruction.
  document->Deactivate();
  paging_.commands.clear();
  document.reset();
  EXPECT_EQ(std::vector<std::string>{sent}, paging_.commands);
}

// A line whose template hands a line in through our own topic "Signal" (DDEEXEC), and is
// dispatched while a reload or the end of the program has the document inactive for a moment:
// the client was told the line is taken, and it is paged. A line that comes while the gateway
// is switched off is not.
TEST_F(DocumentTest, ALineHandedInThroughTheTopicSignalSurvivesAReloadAndTheEnd) {
  // Routes DDEEXEC calls to our own topic straight into the document, as if a client had sent
  // them.
  class OwnTopic : public expr::ProcessData {
   public:
    bool ddeExecute(std::string_view, std::string_view, std::string_view command, uint32_t&) override {
      if (document != nullptr) document->OnDdeSignal(command);
      return true;
    }
    CKestrovaDoc* document = nullptr;
  };
  const std::string config =
      "[Settings]\nMoreLineMessages=1\n"
      "[Message1]\nName=Relay\nLeftTrigger=alarm\nReceiver=0171\n"
      "Text=r{{DDEEXEC('Kestrova', 'Signal', CONCAT('SIG ', $MESSAGE))}}\n"
      "[Message2]\nName=Signal\nLeftTrigger=SIG\nReceiver=0172\nText={{$INPORT}} {{$MESSAGE}}\n"
      "[InSource1]\nSource=3\nName=Dde\n";
  // Message1 pages "r1"; its DDEEXEC hands "SIG alarm 2 hall 3" in, which Message2 matches and
  // pages.
  const std::vector<std::string> sent = {"[send(*|0171|r1|||||)]", "[send(*|0172|DDE SIG alarm 2 hall 3|||||)]"};
  platform::FakeTickSource ticks;
  auto topic = std::make_shared<OwnTopic>();
  const auto holdJoinedLine = [](CKestrovaDoc& document) {
    std::vector<std::string> lines;
    for (const char c : std::string("alarm 2\n hall 3\n"))
      document.sources()[0]->ProcessChar(nullptr, lines, static_cast<uint8_t>(c));
  };
  writeConfig(config);
  auto document = readDocument();
  topic->document = document.get();
  // The document's expressions run DDEEXEC through this topic.
  document->variables().SetProcessData(topic);
  ASSERT_TRUE(document->Activate());

  holdJoinedLine(*document);
  paging_.commands.clear();
  writeConfig(config + "\n[Message3]\nName=Changed\nLeftTrigger=NEVER\n");
  setFileTime(configFile(), 1'700'000'000);
  document->ReloadIfChanged();
  // Both pages, including the one from the line handed in during the reload, come before the check
  // command of the new activation.
  EXPECT_EQ((std::vector<std::string>{sent[0], sent[1], core::kCheckCommand}), paging_.commands);

  holdJoinedLine(*document);
  paging_.commands.clear();
  // Shutdown dispatches the held line and the line it hands in, though the document is inactive
  // while doing so.
  document->Shutdown();
  EXPECT_EQ(sent, paging_.commands);

  // Switched off: the topic's line goes nowhere.
  paging_.commands.clear();
  // After shutdown, a line from the topic is not paged.
  document->OnDdeSignal("SIG off");
  EXPECT_TRUE(paging_.commands.empty());
  // The topic stays alive in the document's variables; clearing the pointer keeps later ddeExecute
  // calls from reaching the document.
  topic->document = nullptr;
}

// ---- Log mirror ----

TEST_F(DocumentTest, MirrorsEveryCompletedLogLineAsUtf8) {
  // The mirror is named by the environment, and the variable is unset afterwards because the
  // environment is shared by all later tests.
  const std::string mirror = path("mirror.txt");
  ::setenv("KESTROVA_LOG_MIRROR", mirror.c_str(), 1);
  {
    auto document = readDocument();
    document->SetLineAttribute(0x008000);
    // 0xFC is ü in Latin-1; the mirror holds it as the UTF-8 pair C3 BC.
    document->AppendText("gr\xFCn\n");
    document->SetLineAttribute(static_cast<int32_t>(0x800000FF));
    // Only completed lines are mirrored, so "partial", which has no newline, never reaches the
    // file.
    document->AppendText("error\npartial");
  }
  ::unsetenv("KESTROVA_LOG_MIRROR");
  std::ifstream in(mirror);
  std::stringstream text;
  text << in.rdbuf();
  // Each line is the attribute as eight hex digits, a tab, then the text; the document was
  // destroyed at the end of the block above, before the file is read.
  EXPECT_EQ("00008000\tgr\xC3\xBCn\n800000FF\terror\n", text.str());
}

}  // namespace
