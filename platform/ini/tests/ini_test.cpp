/*
 * Tests for the private-profile functions, which read and edit INI-style files by path, and for
 * the file stamps and write batches built around them. Each test works in a fresh temporary
 * directory through the fixture. It writes raw bytes with store and compares raw bytes with
 * stored, so the exact text after an edit is what gets asserted. Read tests cover trimming,
 * quotes, case folding, duplicates, encodings and buffer cutting. Write tests cover where lines
 * go, deletion, refusal of line-injecting input, replacement of the file and concurrent writers.
 * Batch tests hold writes on one thread until the batch ends, and check what other threads and the
 * file show meanwhile.
 */
#include "platform/ini.h"
#include "platform/file_stamp.h"
#include "platform/testing/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using platform::getPrivateProfileInt;
using platform::getPrivateProfileString;
using platform::writePrivateProfileString;

namespace {

// Gives each test its own temporary directory and one profile path inside it.
class PrivateProfile : public ::testing::Test {
 protected:
  // Opens in binary mode and truncates, so the test's bytes, including CR, LF and NUL, reach the
  // file unchanged.
  void store(const std::string& bytes) const { std::ofstream(file_, std::ios::binary) << bytes; }
  std::string stored() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Returns exactly the count the call reports, not up to the first NUL, so the NUL separators of
  // a name list stay in the result.
  std::string get(const char* section, const char* key, const char* def = "") const {
    std::vector<char> buffer(4096);
    const uint32_t n = getPrivateProfileString(section, key, def, buffer, file_);
    return {buffer.data(), n};
  }
  bool put(const char* section, const char* key, const char* value) const {
    return writePrivateProfileString(section, key, value, file_);
  }

  // temp_ must stay declared before dir_ and file_, because members are initialised in declaration
  // order and both are taken from it.
  platform::TempDir temp_{"ini_test"};
  const fs::path& dir_ = temp_.path();
  const std::string file_ = temp_.file("settings.cfg");
};

struct ReadCase {
  const char* section;
  const char* key;
  const char* def;
  std::string expected;
};

TEST_F(PrivateProfile, ReadsValuesWithThePlatformRulesInCrlfAndLfFiles) {
  // The lines cover a key above every section, a commented key, blanks around a name and a value,
  // matched and mismatched quotes, keys that differ only in case, an '=' inside a value, a line
  // without '=', text after a section's closing bracket, a second block of an earlier section, and
  // a UTF-8 section, key and value.
  const std::vector<std::string> lines = {
      "top=above every section",
      "[Settings]",
      "; Commented=1",
      "  Name =   Value with blanks   ",
      "Quoted=\"  padded  \"",
      "Single='x'",
      "Mismatch=\"x'",
      "OnlyQuote=\"",
      "Empty=",
      "Dup=first",
      "DUP=second",
      "Eq=a=b",
      "no equals sign here",
      "[Other] trailing text",
      "Dup=other section",
      "[settings]",
      "Extra=from the second block",
      "Dup=third",
      "[Umlaut\xC3\x84]",
      "Key\xC3\xA4=\xE2\x82\xAC 5",
  };
  // Only a matching pair of double or single quotes is stripped, so "x' and a lone " come back as
  // written. The first of Dup and DUP wins. Extra is found although it sits in the later
  // [settings] block. A key above every section can't be reached with an empty section name. The
  // default is trimmed ("def  " gives "def"), and a null default gives "".
  const std::vector<ReadCase> cases = {
      {"Settings", "Name", "-", "Value with blanks"},
      {" SETTINGS ", " name ", "-", "Value with blanks"},
      {"Settings", "Quoted", "-", "  padded  "},
      {"Settings", "Single", "-", "x"},
      {"Settings", "Mismatch", "-", "\"x'"},
      {"Settings", "OnlyQuote", "-", "\""},
      {"Settings", "Empty", "-", ""},
      {"Settings", "Dup", "-", "first"},
      {"Settings", "Eq", "-", "a=b"},
      {"Settings", "Extra", "-", "from the second block"},
      {"Other", "dup", "-", "other section"},
      {"umlaut\xE4", "KEY\xC4", "-", "\x80 5"},
      {"Settings", "; Commented", "-", "-"},
      {"Settings", "Commented", "-", "-"},
      {"Settings", "no equals sign here", "-", "-"},
      {"", "top", "-", "-"},
      {"Settings", "Missing", "def  ", "def"},
      {"Settings", "Missing", nullptr, ""},
      {"Missing", "Name", "def", "def"},
  };
  // Every case runs against the same lines, joined first with CRLF and then with LF, so a CR must
  // never end up inside a name or a value.
  for (const std::string eol : {"\r\n", "\n"}) {
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    store(text);
    for (const ReadCase& c : cases) {
      EXPECT_EQ(get(c.section, c.key, c.def), c.expected)
          << "[" << c.section << "] " << c.key << (eol == "\n" ? " (LF)" : " (CRLF)");
    }
  }
}

// With no file, every read gives its default or an empty list, and the integer read gives its
// default.
TEST_F(PrivateProfile, MissingFileReadsAsEmpty) {
  EXPECT_EQ(get("S", "k", "def"), "def");
  EXPECT_EQ(get(nullptr, nullptr), "");
  EXPECT_EQ(get("S", nullptr), "");
  EXPECT_EQ(getPrivateProfileInt("S", "k", 7, file_), 7);
}

// These bytes aren't UTF-8, so they are read as Windows-1252, and a name cased differently still
// matches. After the write, the two old lines keep their single-byte bytes, the new line is stored
// as UTF-8, and a differently cased single-byte key still finds it.
TEST_F(PrivateProfile, OldWindows1252FileReadsAndKeepsItsBytesWhenAnotherLineIsWritten) {
  store("[T\xFCr]\r\nName=M\xFCller\r\n");
  EXPECT_EQ(get("t\xDCR", "name"), "M\xFCller");
  ASSERT_TRUE(put("T\xFCr", "Gr\xFC\xDFt", "Gr\xFCn"));
  EXPECT_EQ(stored(), "[T\xFCr]\r\nName=M\xFCller\r\nGr\xC3\xBC\xC3\x9Ft=Gr\xC3\xBCn\r\n");
  EXPECT_EQ(get("T\xFCr", "GR\xDC\xDFT"), "Gr\xFCn");
}

TEST_F(PrivateProfile, ByteOrderMarkIsSkippedOnReadAndKeptOnWrite) {
  store("\xEF\xBB\xBF[S]\nk=1\n");
  EXPECT_EQ(get("S", "k"), "1");
  ASSERT_TRUE(put("S", "k", "2"));
  EXPECT_EQ(stored(), "\xEF\xBB\xBF[S]\nk=2\n");
}

// [b] folds onto [B], so each name is listed once, with the first spelling. Keys of the later
// block (y) follow in file order, and the repeated z appears once. A key is ignored when the
// section is null, and an unknown section gives an empty list.
TEST_F(PrivateProfile, ListsSectionAndKeyNamesOnceInFileOrder) {
  store("[B]\nz=1\nA=2\nz=3\n[a]\nx=1\n[b]\ny=2\n");
  EXPECT_EQ(get(nullptr, nullptr), std::string("B\0a\0", 4));
  EXPECT_EQ(get(nullptr, "ignored"), std::string("B\0a\0", 4));
  EXPECT_EQ(get("b", nullptr), std::string("z\0A\0y\0", 6));
  EXPECT_EQ(get("missing", nullptr), "");
}

// For example, "abcdef" in 4 bytes gives "abc" plus a terminator, count 3; a size of 0 writes
// nothing. A list ends with a second NUL. In 12 bytes that is "Key\0Second\0\0", count 11. In 8
// bytes the second name is cut to "Se" and still ends with two NULs, count 6. The count leaves out
// the final terminators.
TEST_F(PrivateProfile, CutsResultsToTheBufferAsThePlatformDoes) {
  store("[Section]\nKey=abcdef\nSecond=1\n");
  struct Case {
    const char* section;
    const char* key;
    size_t size;
    std::string expected;  // whole buffer contents up to the count plus its terminators
    uint32_t count;
  };
  const std::vector<Case> cases = {
      {"Section", "Key", 7, std::string("abcdef\0", 7), 6},
      {"Section", "Key", 4, std::string("abc\0", 4), 3},
      {"Section", "Key", 1, std::string("\0", 1), 0},
      {"Section", "Key", 0, "", 0},
      {"Section", nullptr, 12, std::string("Key\0Second\0\0", 12), 11},
      {"Section", nullptr, 8, std::string("Key\0Se\0\0", 8), 6},
      {nullptr, nullptr, 5, std::string("Sec\0\0", 5), 3},
      {nullptr, nullptr, 1, std::string("\0", 1), 0},
  };
  for (const Case& c : cases) {
    // Filling with 'X' makes any byte the call left unwritten show up, since the whole buffer is
    // compared.
    std::vector<char> buffer(c.size, 'X');
    EXPECT_EQ(getPrivateProfileString(c.section, c.key, "", buffer, file_), c.count) << c.size;
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.expected) << c.size;
  }
}

// Values are read as decimal. A leading zero doesn't mean octal (d=12), "0x10" stops at the x (0),
// trailing letters are ignored (f=12), and out-of-range values clamp to INT32_MAX and INT32_MIN.
// Quotes come off first (k=42), and an empty value gives the default 55, as a missing key does.
TEST_F(PrivateProfile, ReadsIntegersAsDecimal) {
  store("[N]\na=12\nb=-7\nc=+3\nd=012\ne=0x10\nf=12abc\ng=abc\nh=\ni=99999999999\nj=-99999999999\nk=\" 42\"\n");
  const std::vector<std::pair<const char*, int32_t>> cases = {
      {"a", 12}, {"b", -7}, {"c", 3},         {"d", 12},        {"e", 0},  {"f", 12},
      {"g", 0},  {"h", 55}, {"i", INT32_MAX}, {"j", INT32_MIN}, {"k", 42}, {"missing", 55},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(getPrivateProfileInt("N", key, 55, file_), expected) << key;
  // A null key asks for a key list, which has no integer value, so the default comes back.
  EXPECT_EQ(getPrivateProfileInt("N", nullptr, 55, file_), 55);
}

// A write to a missing file creates it with LF line ends.
TEST_F(PrivateProfile, WritesCreateTheFileAndKeepEveryUntouchedLine) {
  ASSERT_TRUE(put("First", "Key", "1"));
  EXPECT_EQ(stored(), "[First]\nKey=1\n");

  // CRLF ends, a key line with blanks and a trailing comment, a blank line and a comment before
  // [Second], and a last line with no line end.
  store("; settings\r\n[First]\r\n  Key = 1 ; old\r\n\r\n; about Second\r\n[Second]\r\nA=1");
  ASSERT_TRUE(put("FIRST", "KEY", "2"));       // the file's spelling of the key stays
  ASSERT_TRUE(put("first", "New", "x y"));     // after the last key of the section
  ASSERT_TRUE(put("Second", "B", "2"));        // the last line had no line end
  ASSERT_TRUE(put("Third", "C", " padded "));  // a new section goes at the end
  // New lines take the file's CRLF. The rewritten key line loses its blanks and trailing comment.
  // New goes straight after Key, before the blank line and comment above [Second]. "A=1" gains a
  // line end before B is appended. " padded " is written as given.
  EXPECT_EQ(stored(),
            "; settings\r\n[First]\r\nKey=2\r\nNew=x y\r\n\r\n; about Second\r\n[Second]\r\nA=1\r\nB=2\r\n"
            "[Third]\r\nC= padded \r\n");
  // The value written with blanks reads back trimmed.
  EXPECT_EQ(get("Third", "C"), "padded");
}

// d goes after a=1 in the first [S] block, not into the later [s] block at the end of the file.
TEST_F(PrivateProfile, NewKeyGoesIntoTheFirstBlockOfItsSection) {
  store("[S]\na=1\n[T]\nb=2\n[s]\nc=3\n");
  ASSERT_TRUE(put("S", "d", "4"));
  EXPECT_EQ(stored(), "[S]\na=1\nd=4\n[T]\nb=2\n[s]\nc=3\n");

  // A header with no keys takes the new key right beneath it, before the next section.
  store("[Empty]\n[Next]\n");
  ASSERT_TRUE(put("Empty", "k", "v"));
  EXPECT_EQ(stored(), "[Empty]\nk=v\n[Next]\n");
}

// Deleting k removes k and K from [S] and k from [s], across all blocks and without case. [T]'s k
// stays, and so does the emptied [s] header.
TEST_F(PrivateProfile, DeletesEveryOccurrenceOfAKeyOrSection) {
  store("[S]\nk=1\nK=2\nother=3\n[T]\nk=4\n[s]\nk=5\n");
  ASSERT_TRUE(put("s", "k", nullptr));
  EXPECT_EQ(stored(), "[S]\nother=3\n[T]\nk=4\n[s]\n");
  EXPECT_EQ(get("S", "k", "gone"), "gone");

  // Deleting the section drops both of its blocks with all their lines.
  ASSERT_TRUE(put("S", nullptr, nullptr));
  EXPECT_EQ(stored(), "[T]\nk=4\n");
  EXPECT_EQ(get(nullptr, nullptr), std::string("T\0", 2));
}

// Writes that change nothing still return true. The inode is unchanged, so the file was not
// replaced.
TEST_F(PrivateProfile, WriteThatChangesNothingLeavesTheFileAlone) {
  store("[S]\nk=1\n");
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  EXPECT_TRUE(put("S", "k", "1"));
  EXPECT_TRUE(put("S", "missing", nullptr));
  EXPECT_TRUE(put("Missing", nullptr, nullptr));
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Deleting from a missing file succeeds and creates nothing.
  fs::remove(file_);
  EXPECT_TRUE(put("S", "k", nullptr));
  EXPECT_TRUE(put("S", nullptr, nullptr));
  EXPECT_FALSE(fs::exists(file_));
}

// Each case would add a line or a section, or change how a line is classified. These are line ends
// anywhere, ']' in a section, '=' or a leading '[' or ';' in a key, and a key or value without a
// section. Each call must fail and leave the file as it was, byte for byte.
TEST_F(PrivateProfile, RefusesNamesAndValuesThatWouldInjectLines) {
  const std::string original = "[S]\nk=1\n";
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"S\r\n[Evil", "k", "1"}, {"S]x", "k", "1"}, {"S\n", nullptr, nullptr}, {"S", "k\nx", "1"},
      {"S", "k\r", "1"},        {"S", "a=b", "1"}, {"S", "[Evil]", "1"},      {"S", " ;k", "1"},
      {"S", "k", "1\nx=2"},     {"S", "k", "1\r"}, {nullptr, "k", "1"},       {nullptr, nullptr, "1"},
      {"S", "a=b", nullptr},
  };
  for (const Case& c : cases) {
    store(original);
    EXPECT_FALSE(put(c.section, c.key, c.value))
        << (c.section ? c.section : "(null)") << " / " << (c.key ? c.key : "(null)");
    EXPECT_EQ(stored(), original);
  }
  // All three null is accepted, but an empty path is refused.
  EXPECT_TRUE(put(nullptr, nullptr, nullptr));
  EXPECT_FALSE(writePrivateProfileString("S", "k", "1", ""));
}

TEST_F(PrivateProfile, FailsWithoutLosingTheFileWhenItCannotBeReplaced) {
  EXPECT_FALSE(writePrivateProfileString("S", "k", "1", (dir_ / "no" / "such" / "dir.cfg").string()));
  fs::create_directory(dir_ / "folder.cfg");
  EXPECT_FALSE(writePrivateProfileString("S", "k", "1", (dir_ / "folder.cfg").string()));
  // Root can read a file without permissions, so the unreadable case is only checked for other
  // users.
  if (::geteuid() != 0) {
    store("[S]\nk=1\n");
    fs::permissions(file_, fs::perms::none);
    EXPECT_FALSE(put("S", "k2", "2"));  // an unreadable file is never overwritten
    // Owner bits are restored so stored() can read back the untouched text.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(stored(), "[S]\nk=1\n");
  }
}

// Writing through a symbolic link edits its target. The link stays a link, and the target keeps
// its group-read bit.
TEST_F(PrivateProfile, ReplacementKeepsPermissionsAndSymbolicLinks) {
  store("[S]\nk=1\n");
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string link = (dir_ / "link.cfg").string();
  fs::create_symlink(file_, link);
  ASSERT_TRUE(writePrivateProfileString("S", "k", "2", link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(get("S", "k"), "2");
}

// Each read must see a changed file even when neither its size nor its times tell.
TEST_F(PrivateProfile, EveryCallSeesChangesMadeBehindItsBack) {
  store("[S]\nk=1\n");
  EXPECT_EQ(get("S", "k"), "1");
  store("[S]\nk=2\n");  // rewritten in place: same size, maybe the same time stamp
  EXPECT_EQ(get("S", "k"), "2");

  // Replaced by rename with an equal size and the old time stamps.
  struct stat old {};
  ASSERT_EQ(::stat(file_.c_str(), &old), 0);
  const std::string other = (dir_ / "other").string();
  std::ofstream(other, std::ios::binary) << "[S]\nk=3\n";
  // Gives the replacement the old file's access and modification times, so only the file itself
  // differs.
  const timespec times[2] = {old.st_atim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  fs::rename(other, file_);
  EXPECT_EQ(get("S", "k"), "3");

  fs::remove(file_);
  EXPECT_EQ(get("S", "k", "gone"), "gone");
}

// Four threads write 25 distinct keys each into one section, 100 keys in all. Each one must
// survive, so no thread's replacement of the file may drop another thread's key.
TEST_F(PrivateProfile, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
        EXPECT_TRUE(put("S", key.c_str(), std::to_string(k).c_str()));
      }
    });
  }
  for (std::thread& w : writers) w.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
      EXPECT_EQ(get("S", key.c_str()), std::to_string(k)) << key;
    }
  }
}

}  // namespace

namespace {

// A missing file and an empty path both give the default stamp. The same file gives equal stamps,
// and a file replaced with the same size and time must give a different one.
TEST_F(PrivateProfile, FileStampTellsAReplacedFileFromTheOldOneAndAMissingFileIsAllZero) {
  EXPECT_EQ(platform::FileStamp::of(file_), platform::FileStamp());
  EXPECT_EQ(platform::FileStamp::of(""), platform::FileStamp());
  store("[A]\nx=1\n");
  const platform::FileStamp first = platform::FileStamp::of(file_);
  EXPECT_NE(first, platform::FileStamp());
  EXPECT_EQ(first, platform::FileStamp::of(file_));
  // The same size and time stamps, but another file: what every write through rename leaves.
  const std::string other = (dir_ / "other.cfg").string();
  std::ofstream(other, std::ios::binary) << "[A]\nx=2\n";
  // Sets both the access and the modification time of the replacement to the first file's
  // modification time.
  const timespec times[2] = {first.modified, first.modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  fs::rename(other, file_);
  const platform::FileStamp second = platform::FileStamp::of(file_);
  EXPECT_EQ(second.modifiedNs(), first.modifiedNs());
  EXPECT_NE(second, first);
}

// chmod moves only the change time, and the stamp must ignore that. An append changes the size,
// and the stamp must show it.
TEST_F(PrivateProfile, FileStampLeavesOutWhatAChmodChanges) {
  store("[A]\nx=1\n");
  const platform::FileStamp before = platform::FileStamp::of(file_);
  // The kernel stamps the change time from its coarse clock: changed until the stamp shows it.
  platform::FileStamp after = before;
  // Switches between 0600 and 0640 so each chmod really changes the mode. It tries at most ten
  // million times before giving up.
  for (int i = 0; i < 10'000'000 && after.sameChangeTime(before); ++i) {
    ASSERT_EQ(::chmod(file_.c_str(), i % 2 == 0 ? 0600 : 0640), 0);
    after = platform::FileStamp::of(file_);
  }
  ASSERT_FALSE(after.sameChangeTime(before)) << "the change time never moved";
  EXPECT_EQ(after, before);
  std::ofstream(file_, std::ios::binary | std::ios::app) << "y=2\n";
  EXPECT_NE(platform::FileStamp::of(file_), before) << "a write in place changes the size";
}

using platform::ProfileWriteBatch;

// commit(known) updates known to the new stamp only when the file still matched known before the
// write.
TEST_F(PrivateProfile, ACommitTakesTheNewStampOnlyWhenNobodyElseChangedTheFile) {
  store("[A]\nx=1\n");
  platform::FileStamp known = platform::FileStamp::of(file_);
  {
    ProfileWriteBatch batch(file_);
    ASSERT_TRUE(put("A", "x", "2"));
    ASSERT_TRUE(batch.commit(known));
  }
  EXPECT_EQ(known, platform::FileStamp::of(file_)) << "the file was as known: its own write is known";

  // Another program replaces the file; the next write of ours keeps the old stamp, so that the
  // caller still sees the change, and keeps the other program's value.
  const platform::FileStamp ours = known;
  const std::string other = (dir_ / "other.cfg").string();
  std::ofstream(other, std::ios::binary) << "[A]\nx=2\n[B]\nActive=0\n";
  fs::rename(other, file_);
  {
    ProfileWriteBatch batch(file_);
    ASSERT_TRUE(put("A", "x", "3"));
    ASSERT_TRUE(batch.commit(known));
  }
  EXPECT_EQ(known, ours);
  EXPECT_NE(known, platform::FileStamp::of(file_));
  // The other program's [B] section survives, so the batch edited the file as it found it at
  // commit.
  EXPECT_EQ(get("B", "Active"), "0");

  // Nothing to write: the stamp stays as it was.
  known = platform::FileStamp::of(file_);
  const platform::FileStamp now = known;
  {
    ProfileWriteBatch batch(file_);
    // x already holds 3, so there is nothing to write.
    ASSERT_TRUE(put("A", "x", "3"));
    ASSERT_TRUE(batch.commit(known));
  }
  EXPECT_EQ(known, now);
}

// A file with no write bits is refused for writes, deletes and batch writes alike, and its mode
// stays as it was.
TEST_F(PrivateProfile, ReadOnlyFileIsRefusedEvenForRoot) {
  store("[S]\nk=1\n");
  fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(put("S", "k", "2"));
  EXPECT_FALSE(put("S", nullptr, nullptr));
  {
    ProfileWriteBatch batch(file_);
    EXPECT_FALSE(put("S", "k", "3"));
    // The held write already failed, and commit reports failure as well.
    EXPECT_FALSE(batch.commit());
  }
  EXPECT_EQ(stored(), "[S]\nk=1\n");
  EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(PrivateProfile, ReplacementKeepsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  store("[S]\nk=1\n");
  // Gives the file another owner and group and mode 0660. The file that replaces it must carry all
  // three.
  ASSERT_EQ(::chown(file_.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(file_.c_str(), 0660), 0);
  ASSERT_TRUE(put("S", "k", "2"));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(get("S", "k"), "2");
}

TEST_F(PrivateProfile, Utf16FilesReadAndAreWrittenBackInTheirByteOrder) {
  // "[Tür]\r\nName=Müller €\r\n" as a Windows editor saves it, in both byte orders.
  const std::u16string text = u"[T\u00FCr]\r\nName=M\u00FCller \u20AC\r\n";
  // Puts a byte-order mark for the chosen order first, then each 16-bit unit as two bytes, high
  // byte first when big-endian.
  const auto encode = [](const std::u16string& t, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : t) {
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  for (const bool bigEndian : {false, true}) {
    store(encode(text, bigEndian));
    // Values come back in the same single-byte form the other read tests use.
    EXPECT_EQ(get("T\xFCr", "Name"), "M\xFCller \x80") << bigEndian;
    ASSERT_TRUE(put("T\xFCr", "Gr\xFC\xDF", "\xE4"));
    // The old lines come back unchanged, and the new line follows in the file's byte order with
    // CRLF.
    EXPECT_EQ(stored(), encode(u"[T\u00FCr]\r\nName=M\u00FCller \u20AC\r\nGr\u00FC\u00DF=\u00E4\r\n", bigEndian));
    EXPECT_EQ(get(nullptr, nullptr), std::string("T\xFCr\0", 4));
  }
}

TEST_F(PrivateProfile, DamagedUtf16FileKeepsItsDamageAndStaysUtf16WhenWritten) {
  // A lone high surrogate in a value and an odd last byte. Whether the file is held as UTF-16
  // must not depend on its length: a written key used to make such a file well formed, and the
  // next read took it for another encoding.
  const std::string damaged = std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\x00\xD8\r\0\n\0", 22) + "\x7F";
  store(damaged);
  EXPECT_EQ(get("S", "k").size(), 3u);  // the surrogate reads as one unknown character
  ASSERT_TRUE(put("S", "n", "1"));
  // The 22 original bytes come back unchanged, and the new line adds 10 ("n=1" and CRLF, two bytes
  // per unit). The odd byte stays last.
  EXPECT_EQ(stored(), std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\x00\xD8\r\0\n\0n\0=\0" "1\0\r\0\n\0", 32) + "\x7F");
  EXPECT_EQ(get("S", "n"), "1");
  ASSERT_TRUE(put("S", "m", "22"));
  EXPECT_EQ(get("S", "n"), "1");
  EXPECT_EQ(get("S", "m"), "22");
}

// Inside a batch, this thread sees its held writes while the file stays as it was.
TEST_F(PrivateProfile, BatchReplacesTheFileOnceAndShowsHeldWritesToItsThread) {
  store("[A]\na=1\n[B]\nb=1\n[C]\nc=1\n");
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  ProfileWriteBatch batch(file_);
  ASSERT_TRUE(put("B", "x", "2"));  // new keys in the middle of the file move the lines behind
  ASSERT_TRUE(put("A", "y", "3"));
  ASSERT_TRUE(put("D", "d", "4"));
  ASSERT_TRUE(put("C", nullptr, nullptr));
  // This rewrites a key after inserts above it, so the line index must have moved with them.
  ASSERT_TRUE(put("A", "a", "5"));
  EXPECT_EQ(get("B", "x"), "2");
  EXPECT_EQ(get("A", "a"), "5");
  EXPECT_EQ(get("B", "b"), "1");
  // y is listed after a. D is new at the end, and C is gone.
  EXPECT_EQ(get("A", nullptr), std::string("a\0y\0", 4));
  EXPECT_EQ(get(nullptr, nullptr), std::string("A\0B\0D\0", 6));
  std::string seenElsewhere;
  // Another thread reads the file on disk, not the held copy.
  std::thread([&] { seenElsewhere = get("A", "a"); }).join();
  EXPECT_EQ(seenElsewhere, "1");  // other threads (and programs) see the old file
  EXPECT_EQ(stored(), "[A]\na=1\n[B]\nb=1\n[C]\nc=1\n");
  {
    ProfileWriteBatch inner(file_);  // joins: the outer batch writes
    ASSERT_TRUE(put("D", "e", "6"));
    // A joined batch's commit succeeds but writes nothing itself.
    EXPECT_TRUE(inner.commit());
  }
  EXPECT_EQ(stored(), "[A]\na=1\n[B]\nb=1\n[C]\nc=1\n");
  {
    ProfileWriteBatch outlived(file_);  // joins, and ends only after the outer batch
    // The outer commit writes everything, including the inner batch's e=6, while a joined batch is
    // still open.
    ASSERT_TRUE(batch.commit());
  }
  // New keys follow each section's last key, a=5 replaces a=1 in place, [D] is appended with both
  // of its keys, and [C] is removed.
  EXPECT_EQ(stored(), "[A]\na=5\ny=3\n[B]\nb=1\nx=2\n[D]\nd=4\ne=6\n");
  ASSERT_TRUE(put("A", "z", "7"));  // after the end, writes go to the file at once
  EXPECT_EQ(get("A", "z"), "7");
}

// Batches on different files are open side by side and may end in either order; each holds
// only its own file's writes, and after its end writes to its file go out at once.
TEST_F(PrivateProfile, BatchesOnTwoFilesEndInEitherOrder) {
  const std::string other = temp_.file("other.cfg");
  for (const bool firstEndsFirst : {true, false}) {
    SCOPED_TRACE(firstEndsFirst);
    fs::remove(file_);
    fs::remove(other);
    auto first = std::make_unique<ProfileWriteBatch>(file_);
    auto second = std::make_unique<ProfileWriteBatch>(other);
    ASSERT_TRUE(put("S", "a", "1"));
    ASSERT_TRUE(writePrivateProfileString("S", "a", "1", other));
    (firstEndsFirst ? first : second).reset();
    ASSERT_TRUE(put("S", "b", "2"));
    ASSERT_TRUE(writePrivateProfileString("S", "b", "2", other));
    // The ended batch's file has a from the batch and b, which was written at once.
    const std::string ended = firstEndsFirst ? stored() : temp_.read("other.cfg");
    EXPECT_EQ(ended, "[S]\na=1\nb=2\n");
    EXPECT_FALSE(fs::exists(firstEndsFirst ? other : file_));  // still held
    (firstEndsFirst ? second : first).reset();
    EXPECT_EQ(stored(), "[S]\na=1\nb=2\n");
    EXPECT_EQ(temp_.read("other.cfg"), "[S]\na=1\nb=2\n");
  }
}

// The batch's edits land on the file as found when it ends: k becomes 2, mine follows the last key
// of [S], and theirs and [T] survive.
TEST_F(PrivateProfile, BatchKeepsWhatAnotherProgramStoredMeanwhile) {
  store("[S]\nk=1\n");
  {
    ProfileWriteBatch batch(file_);
    ASSERT_TRUE(put("S", "mine", "1"));
    ASSERT_TRUE(put("S", "k", "2"));
    store("[S]\nk=1\ntheirs=1\n[T]\nt=1\n");  // another program, through its own lock
  }
  EXPECT_EQ(stored(), "[S]\nk=2\ntheirs=1\nmine=1\n[T]\nt=1\n");
}

// An empty batch, and a batch holding only a deletion, both leave no file.
TEST_F(PrivateProfile, BatchWithoutWritesLeavesAMissingFileMissing) {
  { ProfileWriteBatch batch(file_); }
  {
    ProfileWriteBatch batch(file_);
    EXPECT_TRUE(put("S", "k", nullptr));
    EXPECT_TRUE(batch.commit());
  }
  EXPECT_FALSE(fs::exists(file_));
}

}  // namespace

namespace {

// Edits keep the parsed file's index up to date as they go (rebuilding it at every edit made a
// large save quadratic). After a long mixed run of edits, the edited copy must answer every
// lookup as the file parsed afresh does.
TEST_F(PrivateProfile, EditedFileAnswersAsTheSameFileParsedAfresh) {
  // Blocks that repeat in other case, a key repeated across blocks, an empty section and a blank
  // line make the edits touch each part of the index.
  store("; head\n[S0]\nk0=a\n[S1]\nk1=b\nk2=c\n[s0]\nk3=d\nk0=dup\n[S2]\n\n[S1]\nk4=e\n");
  // Some names are absent from the file, and s1 folds onto S1.
  const char* sections[] = {"S0", "S1", "S2", "S3", "s1", "S4", "S5"};
  const char* keys[] = {"k0", "k1", "k2", "k3", "k4", "K5"};
  // Records the answer to every lookup: the section list, each section's key list and each key.
  // The "-" default makes missing values visible.
  const auto everything = [&](const std::string& file) {
    std::vector<std::string> answers;
    std::vector<char> buffer(4096);
    const auto read = [&](const char* section, const char* key) {
      answers.emplace_back(buffer.data(), getPrivateProfileString(section, key, "-", buffer, file));
    };
    read(nullptr, nullptr);
    for (const char* section : sections) {
      read(section, nullptr);
      for (const char* key : keys) read(section, key);
    }
    return answers;
  };
  // The fixed seed makes each run repeat the same edits.
  std::minstd_rand random(17);
  for (int round = 0; round < 8; ++round) {
    ProfileWriteBatch batch(file_);  // this thread reads the edited copy until the end
    for (int step = 0; step < 50; ++step) {
      const char* section = sections[random() % 7];
      const char* key = keys[random() % 6];
      // One step in eight deletes a key, one deletes a section, and the other six set a value.
      switch (random() % 8) {
        case 0: ASSERT_TRUE(put(section, key, nullptr)); break;
        case 1: ASSERT_TRUE(put(section, nullptr, nullptr)); break;
        default: ASSERT_TRUE(put(section, key, std::to_string(step).c_str())); break;
      }
    }
    // Taken while the batch is open, so these answers come from the edited copy.
    const std::vector<std::string> edited = everything(file_);
    ASSERT_TRUE(batch.commit());
    EXPECT_EQ(edited, everything((dir_ / "." / "settings.cfg").string())) << round;  // parsed anew
  }
}

}  // namespace
