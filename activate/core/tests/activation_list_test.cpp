/*
 * Tests the activation list end to end against real files in a fresh temporary folder: the fixture
 * writes Tellamire.cfg with Path pointing at that folder, a test writes Kestrova.cfg there, builds
 * an ActivationList and compares its rows, its problem and the file text after Save. Rows come out
 * grouped by filter order, and Save writes every row's flag but skips rows whose section no longer
 * carries that name. Two tests depend on file permissions: one needs root and drops to another
 * user in a forked child, the other blocks the lock file with a folder. The last test covers
 * CIniFile and CIniSection on their own.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "activate/activation_list.h"
#include "platform/testing/temp_dir.h"
#include "platform/text.h"

namespace activate {
namespace {

class ActivationListTest : public ::testing::Test {
 protected:
  // Each call creates or truncates the whole file, so a case never sees text left over from the
  // case before it.
  void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
  // Returns the whole file, so tests can compare exact bytes, including where Save appended the
  // Active lines.
  std::string read(const std::string& name) const {
    std::ostringstream text;
    text << std::ifstream(path(name)).rdbuf();
    return text.str();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Tellamire's settings pointing at this folder, with these filter lines.
  CIniFile settings(const std::string& filters) const {
    // Filter lines are appended verbatim, so a case can leave out Filter1 or give an empty filter.
    write("Tellamire.cfg", "[Settings]\nPath=" + dir_ + "\n" + filters);
    return CIniFile(path("Tellamire.cfg"));
  }

  // temp_ must stay declared before dir_: members are built in declaration order, and dir_ is read
  // from temp_.path().
  platform::TempDir temp_{"tellamire"};
  std::string dir_ = temp_.path().string();
};

// Messages 1 and 3 are both named Door; only Message2 has an Active key, so the other two fall
// back to the default of 1.
constexpr const char* kDoorFireDoor =
    "[Settings]\nAutoActivate=1\n\n"
    "[Message1]\nName=Door\nLeftTrigger=DOOR\n\n"
    "[Message2]\nName=Fire\nLeftTrigger=FIRE\nActive=0\n\n"
    "[Message3]\nName=Door\nMidTrigger1=door\n";

TEST_F(ActivationListTest, OffersMatchingMessagesPerFilterAndWritesEveryFlag) {
  write("Kestrova.cfg", kDoorFireDoor);
  ActivationList list(settings("Filter1=Door\nFilter2=Fire\n"));
  EXPECT_EQ(list.configFile(), path("Kestrova.cfg"));
  // Rows follow filter order and then section order: Door yields Message1 and Message3, and only
  // then does Fire yield Message2, so rows 0, 1 and 2 are Messages 1, 3 and 2.
  const std::vector<ActivationRow> expected{{"Door", 1, true}, {"Door", 3, true}, {"Fire", 2, false}};
  ASSERT_EQ(list.rows(), expected);

  // Row 0 is Message1 and row 2 is Message2.
  list.SetActive(0, false);
  list.SetActive(2, true);
  list.SetActive(7, false);  // no such row
  const WriteResult result = list.Save();
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.skipped.empty());
  // Every row is written, so Message3 gains Active=1 even though its flag never changed; each new
  // key goes at the end of its section.
  EXPECT_EQ(read("Kestrova.cfg"),
            "[Settings]\nAutoActivate=1\n\n"
            "[Message1]\nName=Door\nLeftTrigger=DOOR\nActive=0\n\n"
            "[Message2]\nName=Fire\nLeftTrigger=FIRE\nActive=1\n\n"
            "[Message3]\nName=Door\nMidTrigger1=door\nActive=1\n");
  // Reading the file again returns the flags that were written, which shows the written values
  // round-trip through ScanMessages.
  const std::vector<ActivationRow> reread{{"Door", 1, false}, {"Door", 3, true}, {"Fire", 2, true}};
  EXPECT_EQ(ActivationList(settings("Filter1=Door\nFilter2=Fire\n")).rows(), reread);
}

TEST_F(ActivationListTest, SelectsRowsByTheRulesOfTheScan) {
  const struct {
    const char* what;
    const char* config;
    const char* filters;
    std::vector<ActivationRow> rows;
  } cases[] = {
      {"a message with only a LeftTrigger ends the scan",
       "[Message1]\nName=Door\n[Message2]\nLeftTrigger=X\n[Message3]\nName=Door\n", "Filter1=Door\n",
       {{"Door", 1, true}}},
      {"filters are exact and case-sensitive", "[Message1]\nName=Door\n[Message2]\nName=Door 2\n",
       "Filter1=door\nFilter2=Doo\nFilter3=Door\n", {{"Door", 1, true}}},
      {"an empty filter ends the filters", "[Message1]\nName=Door\n[Message2]\nName=Fire\n",
       "Filter1=Door\nFilter2=\nFilter3=Fire\n", {{"Door", 1, true}}},
      {"a missing filter ends the filters", "[Message1]\nName=Door\n[Message2]\nName=Fire\n",
       "Filter2=Fire\n", {}},
      {"a filter that matches nothing adds no row", "[Message1]\nName=Door\n", "Filter1=Gas\nFilter2=Door\n",
       {{"Door", 1, true}}},
      {"Active is read as a number", "[Message1]\nName=Door\nActive=00\n[Message2]\nName=Door\nActive=x\n",
       "Filter1=Door\n", {{"Door", 1, false}, {"Door", 2, false}}},
  };
  // All cases share one folder; each one rewrites both files before the list is built.
  for (const auto& c : cases) {
    write("Kestrova.cfg", c.config);
    EXPECT_EQ(ActivationList(settings(c.filters)).rows(), c.rows) << c.what;
  }
}

TEST_F(ActivationListTest, NamesKestrovaConfigurationInTheFolder) {
  EXPECT_EQ(KestrovaConfigFile("/x"), "/x/Kestrova.cfg");
  EXPECT_EQ(KestrovaConfigFile("/x/"), "/x/Kestrova.cfg");
  // No separator is added to an empty folder, so the file is looked up in the current folder.
  EXPECT_EQ(KestrovaConfigFile(""), "Kestrova.cfg") << "an empty path is the current folder";

  write("Kestrova.cfg", kDoorFireDoor);
  // A Path ending in "/" must not give a doubled separator.
  write("Tellamire.cfg", "[Settings]\nPath=" + dir_ + "/\nFilter1=Fire\n");
  EXPECT_EQ(ActivationList(CIniFile(path("Tellamire.cfg"))).configFile(), path("Kestrova.cfg"));
}

TEST_F(ActivationListTest, AMissingConfigurationOffersNothing) {
  ActivationList list(settings("Filter1=Door\n"));
  EXPECT_TRUE(list.rows().empty());
  EXPECT_TRUE(list.Save().ok);
  // With no rows, Save writes nothing and reports success, so it does not create the missing file.
  EXPECT_FALSE(std::filesystem::exists(path("Kestrova.cfg")));
}

// An empty list says why, naming the file to mend.
TEST_F(ActivationListTest, AnEmptyListSaysWhy) {
  // Both names appear in the texts quoted and with their full paths.
  const std::string own = "\"" + path("Tellamire.cfg") + "\"";
  const std::string config = "\"" + path("Kestrova.cfg") + "\"";
  const struct {
    const char* what;
    std::string settings;  // empty: no settings file
    bool kestrova;
    ListProblem problem;
    std::string text;  // UTF-8
  } cases[] = {
      {"no settings file", "", true, ListProblem::SettingsMissing,
       "Die Einstellungsdatei " + own + " fehlt. Sie nennt unter [Settings] den Ordner der Datei Kestrova.cfg (Path) "
       "und die Namen der Meldungen (Filter1, Filter2, ...)."},
      {"no filter", "[Settings]\nPath=" + dir_ + "\nFilter2=Door\n", true, ListProblem::NoFilters,
       "Die Einstellungsdatei " + own + " nennt keine Meldung: Filter1 fehlt unter [Settings] oder ist leer."},
      {"a Path that is no folder", "[Settings]\nPath=" + dir_ + "/gone\nFilter1=Door\n", true,
       ListProblem::FolderMissing, "Den Ordner \"" + dir_ + "/gone\" (Path in " + own + ") gibt es nicht."},
      {"no Kestrova.cfg in the folder", "[Settings]\nPath=" + dir_ + "\nFilter1=Door\n", false,
       ListProblem::ConfigMissing,
       "Die Konfigurationsdatei " + config + " gibt es nicht. Prüfen Sie Path in " + own + "."},
      {"no message of that name", "[Settings]\nPath=" + dir_ + "\nFilter1=door\nFilter2=Gas\n", true,
       ListProblem::NothingFound,
       "Keine Meldung in " + config + " trägt einen der Namen aus " + own + ": \"door\", \"Gas\"."},
      {"rows found", "[Settings]\nPath=" + dir_ + "\nFilter1=Door\n", true, ListProblem::None, ""},
  };
  for (const auto& c : cases) {
    // Both files are removed first so a case cannot inherit either file from the one before it;
    // removing a missing file is not an error.
    std::filesystem::remove(path("Tellamire.cfg"));
    std::filesystem::remove(path("Kestrova.cfg"));
    if (!c.settings.empty()) write("Tellamire.cfg", c.settings);
    if (c.kestrova) write("Kestrova.cfg", kDoorFireDoor);
    const ActivationList list{CIniFile(path("Tellamire.cfg"))};
    EXPECT_EQ(list.problem(), c.problem) << c.what;
    // problemText is Windows-1252, so it is converted to UTF-8 before it is compared with the
    // literals, which contain characters such as "ü".
    EXPECT_EQ(platform::cp1252ToUtf8(list.problemText()), c.text) << c.what;
    // The list is empty exactly when a problem is reported; the only case without a problem has
    // rows.
    EXPECT_EQ(list.rows().empty(), c.problem != ListProblem::None) << c.what;
  }
}

// An operator who may not enter the folder of Kestrova.cfg (the service user's, mode 0700) is told
// so, with the folder and the permission, not that the file does not exist.
TEST_F(ActivationListTest, AFolderTheOperatorMayNotEnterIsNamedWithThePermission) {
  // Changing to another user with setresuid needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string state = path("state");
  std::filesystem::create_directory(state);
  // Mode 0700 leaves the unprivileged user without search permission on state, while 0755 on dir_
  // lets it still reach Tellamire.cfg, so state is the only barrier.
  std::filesystem::permissions(state, std::filesystem::perms(0700));
  std::ofstream(state + "/Kestrova.cfg") << kDoorFireDoor;
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  write("Tellamire.cfg", "[Settings]\nPath=" + state + "\nFilter1=Door\n");
  const std::string expected = "\"" + state + "/Kestrova.cfg\" ist nicht zu erreichen: Sie dürfen den Ordner \"" +
                               state + "\" nicht betreten (Ihnen fehlt dort das Recht x zum Durchsuchen).";
  // The change of user happens only in the child, so the parent keeps root to check the result and
  // remove the folder afterwards.
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // The group is changed first: once the user id is dropped, setresgid would no longer be
    // permitted. Exit code 2 marks a failed drop, as distinct from 1 for a wrong result.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    const ActivationList list{CIniFile(path("Tellamire.cfg"))};
    ::_exit(list.problem() == ListProblem::FolderBarred && platform::cp1252ToUtf8(list.problemText()) == expected ? 0
                                                                                                                  : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  // Only exit code 0 means both the problem and its text were as expected.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ActivationListTest, DoesNotWriteAFlagOntoAMessageThatChangedMeanwhile) {
  write("Kestrova.cfg", kDoorFireDoor);
  ActivationList list(settings("Filter1=Door\nFilter2=Fire\n"));
  ASSERT_EQ(list.rows().size(), 3u);
  // Kestrova's setup saved other messages while the dialog was open: [Message3] is gone and
  // [Message2] is now another message.
  const std::string changed =
      "[Message1]\nName=Door\nLeftTrigger=DOOR\n\n[Message2]\nName=Gas\nLeftTrigger=GAS\nActive=0\n";
  write("Kestrova.cfg", changed);
  list.SetActive(0, false);
  const WriteResult result = list.Save();
  EXPECT_TRUE(result.ok);
  // Skipped rows are reported in row order, and neither section is written: Message2 keeps Gas's
  // own Active=0 and no [Message3] is created.
  const std::vector<ActivationRow> skipped{{"Door", 3, true}, {"Fire", 2, false}};
  EXPECT_EQ(result.skipped, skipped);
  EXPECT_EQ(read("Kestrova.cfg"),
            "[Message1]\nName=Door\nLeftTrigger=DOOR\nActive=0\n\n[Message2]\nName=Gas\nLeftTrigger=GAS\nActive=0\n");
}

TEST_F(ActivationListTest, ReportsAFileItCannotWrite) {
  write("Kestrova.cfg", kDoorFireDoor);
  ActivationList list(settings("Filter1=Fire\n"));
  ASSERT_EQ(list.rows().size(), 1u);
  // The lock file beside it cannot be made: no write can happen, whoever runs the test.
  std::filesystem::create_directory(path("Kestrova.cfg.lock"));
  list.SetActive(0, true);
  const WriteResult result = list.Save();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(platform::cp1252ToUtf8(result.reason),
            "die Sperrdatei \"" + path("Kestrova.cfg.lock") + "\" ist nicht zu benutzen");
  EXPECT_EQ(read("Kestrova.cfg"), kDoorFireDoor);

  // Without any write permission the file is refused, to root as well.
  std::filesystem::remove(path("Kestrova.cfg.lock"));
  std::filesystem::permissions(path("Kestrova.cfg"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
  // The list still holds its row after the failed save, so the same Save can be tried again, this
  // time against the read-only file.
  const WriteResult readOnly = list.Save();
  EXPECT_FALSE(readOnly.ok);
  EXPECT_EQ(platform::cp1252ToUtf8(readOnly.reason), "die Datei ist schreibgeschützt");
}

TEST(CIniFile, CutsValuesAtItsBufferAndWritesOrDeletesByDefault) {
  const platform::TempDir folder("tellamire.ini");
  const std::string file = folder.file("a.cfg");
  std::ofstream(file) << "[S]\nLong=" << std::string(3000, 'x') << "\nKeep=1\n";
  CIniFile ini(file);
  EXPECT_EQ(ini.GetString("S", "Long", ""), std::string(2047, 'x'));
  // A value equal to the default deletes the key, so the next read returns its own default,
  // "gone".
  EXPECT_TRUE(ini.WriteString("S", "Keep", "1", "1")) << "equal to the default: deleted";
  EXPECT_EQ(ini.GetString("S", "Keep", "gone"), "gone");
  // Without a default the same value is written again.
  EXPECT_TRUE(ini.WriteString("S", "Keep", "1"));
  EXPECT_EQ(ini.GetInt("S", "Keep", 0), 1);
  CIniSection section(&ini, "Message4");
  // Negative numbers are written as "-3" and read back by GetInt as -3.
  EXPECT_TRUE(section.WriteInt("Active", -3));
  EXPECT_EQ(section.GetString("Active", ""), "-3");
  EXPECT_EQ(section.GetInt("Active", 0), -3);
}

}  // namespace
}  // namespace activate
