/*
 * Exercises the file helpers against a fresh temporary folder per test: existence checks, creating
 * and removing directory paths, changing the working directory, copying with mode and times,
 * trimming a file to its tail, reading and writing text lines, and picking unique or numbered file
 * names. The FileUtils fixture builds every path under dir_ and writes and reads files in binary
 * mode, so line endings in the expectations stay byte-exact. Tests that change process-wide state,
 * the working directory or TMPDIR, put it back before returning.
 */
#include "foundation/file_utils.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/text_utils.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder for each test, removed with everything in it afterwards.
class FileUtils : public ::testing::Test {
 protected:
  // Joins with a plain '/' and no normalising, so names such as "a/b/c" or "x\\y" reach the
  // helpers exactly as written.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string write(const std::string& name, const std::string& content) const {
    // The unnamed ofstream is destroyed at the end of this statement, so the content is flushed
    // and closed before the path is handed to the code under test.
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }

  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // dir_ is initialised from temp_, so temp_ has to stay declared above it.
  platform::TempDir temp_{"file_utils"};
  std::string dir_ = temp_.path().string();
};

TEST_F(FileUtils, TellsFilesFromDirectories) {
  const std::string file = write("f.txt", "x");
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(dir_));
  EXPECT_FALSE(FileExists(path("missing")));
  // The empty string is not a file, although the directory check below accepts it.
  EXPECT_FALSE(FileExists(""));

  EXPECT_TRUE(DirectoryExists(dir_));
  EXPECT_TRUE(DirectoryExists(dir_ + "/"));
  EXPECT_TRUE(DirectoryExists("/"));
  // An empty path counts as an existing directory.
  EXPECT_TRUE(DirectoryExists(""));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(DirectoryExists(path("missing")));
}

TEST_F(FileUtils, CreatesEveryLevelOfAPath) {
  EXPECT_TRUE(CreateDirectoryPath(path("a/b/c")));
  EXPECT_TRUE(DirectoryExists(path("a/b/c")));
  EXPECT_TRUE(CreateDirectoryPath(path("a/b/c/")));  // all there already
  EXPECT_TRUE(CreateDirectoryPath(path("x\\y")));    // either separator splits levels
  EXPECT_TRUE(DirectoryExists(path("x/y")));

  write("file", "");
  // A level of the path is a regular file, so nothing below it can be made, and the failed call
  // leaves nothing behind.
  EXPECT_FALSE(CreateDirectoryPath(path("file/sub")));
  EXPECT_FALSE(DirectoryExists(path("file/sub")));
}

TEST_F(FileUtils, RemovesFilesAndEmptyDirectories) {
  const std::string file = write("f", "x");
  // RemoveFile refuses directories, and fails for a file that is already gone.
  EXPECT_FALSE(RemoveFile(dir_));
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(RemoveFile(file));

  ASSERT_TRUE(CreateDirectoryPath(path("d/e")));
  // Only an empty directory is removed; the caller has to clear the deepest level first.
  EXPECT_FALSE(RemoveDirectoryPath(path("d")));  // not empty
  EXPECT_TRUE(RemoveDirectoryPath(path("d/e")));
  EXPECT_FALSE(DirectoryExists(path("d/e")));
}

TEST_F(FileUtils, ChangesTheCurrentDirectory) {
  const std::string before = GetCurrentDirectoryText();
  // Asserted before the directory changes, so an empty result stops the test while the process
  // still sits where it started.
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(ChangeCurrentDirectory(dir_), 0);
  // Canonical forms are compared so that links in either spelling of the folder do not cause a
  // mismatch.
  EXPECT_EQ(fs::canonical(GetCurrentDirectoryText()), fs::canonical(dir_));
  // A relative path resolves against the current directory: "x/../y" becomes the current directory
  // plus "/y".
  EXPECT_EQ(GetFullPath("x/../y"), GetCurrentDirectoryText() + "/y");
  // A failed change returns -1 and leaves the current directory alone, which lets the next line
  // restore it.
  EXPECT_EQ(ChangeCurrentDirectory(path("missing")), -1);
  EXPECT_EQ(ChangeCurrentDirectory(before), 0);
}

TEST_F(FileUtils, CopiesContentTimesAndPermissions) {
  std::string content;
  for (int i = 0; i < 10000; ++i) content += FormatString("line %05d\r\n", i);  // several copy blocks
  const std::string src = write("src.log", content);
  ::chmod(src.c_str(), 0640);
  // Access time first, then modification time; the 500 ns part shows that sub-second precision is
  // carried over.
  const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  // The target holds 200000 bytes against 120000 in the source, so leftover 'o' bytes would show
  // if the copy did not truncate it.
  const std::string dst = write("dst.log", std::string(200000, 'o'));  // longer: must be cut

  ASSERT_TRUE(CopyFileWithStatus(src, dst));
  EXPECT_EQ(read(dst), content);
  struct stat st;
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  // The 07777 mask keeps the permission and special bits and drops the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
}

TEST_F(FileUtils, CopyFailsWithoutSourceOrTarget) {
  EXPECT_FALSE(CopyFileWithStatus(path("missing"), path("dst")));
  // A failed copy from a missing source must not create the target.
  EXPECT_FALSE(fs::exists(path("dst")));
  const std::string src = write("src", "data");
  EXPECT_FALSE(CopyFileWithStatus(src, path("no/such/dir/dst")));
}

TEST_F(FileUtils, CopyOntoItselfKeepsTheFile) {
  const std::string src = write("same.txt", "precious");
  EXPECT_FALSE(CopyFileWithStatus(src, src));
  // The "./" spelling names the same file, and that is refused as well.
  EXPECT_FALSE(CopyFileWithStatus(src, dir_ + "/./same.txt"));
  EXPECT_EQ(read(src), "precious");
}

// Worked case: "line1\nline2\nline3\n" is 18 bytes; keeping 8 starts the tail at offset 10
// ("2\nline3\n"), and the part up to the next line start is dropped, leaving "line3\n". Keeping 6
// starts exactly at a line start, so that line stays whole.
TEST_F(FileUtils, TrimKeepsTheTailFromItsFirstWholeLine) {
  struct Case {
    const char* content;
    uint32_t keep;
    const char* expected;
  } const cases[] = {
      {"abc\n", 10, "abc\n"},                                  // short enough: unchanged
      {"abc\n", 4, "abc\n"},
      {"line1\nline2\nline3\n", 8, "line3\n"},                 // starts with the next whole line
      {"line1\nline2\nline3\n", 6, "line3\n"},                 // the cut falls on a line start
      {"line1\r\nline2\r\nend", 10, "line2\r\nend"},
      {"line1\r\nline2\r\nend", 9, "end"},
      {"line1\nline2\nlonglastline\n", 5, "line\n"},           // no whole line in the tail
      {"abcdefghij", 4, "ghij"},                               // no line end at all
      {"line1\nline2\n", 0, ""},                               // asked to keep nothing
  };
  for (const auto& c : cases) {
    const std::string file = write("trim.log", c.content);
    // Each case rewrites trim.log from scratch, so no case sees the result of the one before.
    EXPECT_TRUE(TrimFileToTail(file, c.keep)) << c.content;
    EXPECT_EQ(read(file), c.expected) << c.content << " keeping " << c.keep;
  }
}

TEST_F(FileUtils, TrimNeverEmptiesAFileWhoseLastLineIsLong) {
  // The file is 107 bytes; keeping 50 gives 49 'x' plus the final newline, which is the only line
  // end in the tail, so the raw tail is kept instead of an empty file.
  const std::string file = write("trim.log", "first\n" + std::string(100, 'x') + "\n");
  ASSERT_TRUE(TrimFileToTail(file, 50));
  EXPECT_EQ(read(file), std::string(49, 'x') + "\n");
}

TEST_F(FileUtils, TrimMovesLargeTailsAcrossBlocks) {
  std::string content;
  // 260000 bytes in all. The cut at offset 160000 falls inside a line, the next line starts at
  // 160004, so 99996 bytes remain: within one 13-byte line of the limit.
  for (int i = 0; i < 20000; ++i) content += FormatString("entry %06d\n", i);  // 13 bytes a line
  const std::string file = write("big.log", content);
  ASSERT_TRUE(TrimFileToTail(file, 100000));
  const std::string kept = read(file);
  ASSERT_LE(kept.size(), 100000u);
  EXPECT_GT(kept.size(), 100000u - 13u);
  EXPECT_TRUE(kept.starts_with("entry ")) << kept.substr(0, 20);
  EXPECT_EQ(kept, content.substr(content.size() - kept.size()));
}

TEST_F(FileUtils, TrimFailsForMissingFile) { EXPECT_FALSE(TrimFileToTail(path("missing"), 10)); }

TEST_F(FileUtils, ReadsLinesEndingInCrLfOrFormFeed) {
  // Ends of line are "\r\n", "\n", "\f" or a lone "\r"; the count returned includes the
  // terminator, and the last line needs none.
  const std::string file = write("lines.txt", "a\r\nbb\n\ncc\fd\re");
  std::FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  struct Expected {
    const char* line;
    int consumed;
  } const lines[] = {{"a", 3}, {"bb", 3}, {"", 1}, {"cc", 3}, {"d", 2}, {"e", 1}};
  std::string line;
  for (const auto& e : lines) {
    EXPECT_EQ(ReadTextLine(f, line), e.consumed) << e.line;
    EXPECT_EQ(line, e.line);
  }
  // At end of file the count is 0 and the line comes back empty.
  EXPECT_EQ(ReadTextLine(f, line), 0);
  EXPECT_EQ(line, "");
  std::fclose(f);
}

TEST_F(FileUtils, ReadsOverlongLinesInPiecesOfTheLimit) {
  const std::string file = write("long.txt", std::string(kFormatLimit + 10, 'x') + "\r\nnext");
  std::FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string line;
  // An overlong line is returned in pieces of kFormatLimit characters; the first piece consumes no
  // terminator.
  EXPECT_EQ(ReadTextLine(f, line), kFormatLimit);
  EXPECT_EQ(line.size(), static_cast<size_t>(kFormatLimit));
  // The remaining 10 'x' plus "\r\n" make 12 bytes.
  EXPECT_EQ(ReadTextLine(f, line), 12);
  EXPECT_EQ(line, std::string(10, 'x'));
  EXPECT_EQ(ReadTextLine(f, line), 4);
  EXPECT_EQ(line, "next");
  std::fclose(f);
}

TEST_F(FileUtils, ReadsCrLfSplitAtTheLimit) {
  const std::string file = write("split.txt", std::string(kFormatLimit - 1, 'x') + "\r\nnext");
  std::FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string line;
  // The CR sits just past the limit, yet the LF after it is consumed in the same call
  // (kFormatLimit + 1 bytes), so the next read starts at "next" rather than returning an empty
  // line.
  EXPECT_EQ(ReadTextLine(f, line), kFormatLimit + 1);
  EXPECT_EQ(ReadTextLine(f, line), 4);
  EXPECT_EQ(line, "next");
  std::fclose(f);
}

TEST_F(FileUtils, WritesFormattedText) {
  const std::string file = path("out.txt");
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The return value is the number of bytes written: "COM=3\r\n" is 7.
  EXPECT_EQ(WriteFormatted(f, "%s=%d\r\n", "COM", 3), 7);
  std::fclose(f);
  EXPECT_EQ(read(file), "COM=3\r\n");
  EXPECT_EQ(WriteFormatted(nullptr, "x"), 0);
}

TEST(GetTempDirectory, EndsInASlash) {
  const char* old = std::getenv("TMPDIR");
  // getenv's pointer may be invalidated by setenv, so the value is copied before TMPDIR is
  // changed.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(GetTempDirectory(), "/var/tmp/");
  ::unsetenv("TMPDIR");
  // With TMPDIR unset the helper falls back to "/tmp/".
  EXPECT_EQ(GetTempDirectory(), "/tmp/");
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
}

TEST(GetFullPath, ResolvesDotsInTheTextAlone) {
  struct Case {
    const char* path;
    const char* expected;
  } const cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/../x", "/x"},       {"\\opt\\Quillane\\Bin", "/opt/Quillane/Bin"},
      {"/a//b/", "/a/b"},      {"/", "/"},            {"/no/such/dir/../file", "/no/such/file"},
  };
  // Only the text is resolved: backslashes become slashes, ".." above the root stays at the root,
  // repeated and trailing slashes go, and missing directories do not matter.
  for (const auto& c : cases) EXPECT_EQ(GetFullPath(c.path), c.expected) << c.path;
}

TEST_F(FileUtils, UniqueFileNameSkipsEveryExistingName) {
  const std::string first = MakeUniqueFileName(dir_, "tracefile", "tmp");
  ASSERT_FALSE(first.empty());
  EXPECT_FALSE(fs::exists(first));
  const std::string name = fs::path(first).filename().string();
  EXPECT_TRUE(name.starts_with("trac")) << name;
  EXPECT_TRUE(name.ends_with("0000.tmp")) << name;
  // Four characters of the prefix, eight further characters not checked here, a four-digit counter
  // starting at 0000, and the dot with the extension.
  EXPECT_EQ(name.size(), 4u + 8u + 4u + 4u) << name;

  write(fs::path(first).filename().string(), "");
  const std::string second = MakeUniqueFileName(dir_, "tracefile", "tmp");
  EXPECT_TRUE(second.ends_with("0001.tmp")) << second;
  // A directory under the candidate name makes the counter move on just as a file does.
  fs::create_directory(second);  // a directory of that name is taken as well
  EXPECT_TRUE(MakeUniqueFileName(dir_, "tracefile", "tmp").ends_with("0002.tmp"));
  // A trailing slash on the folder is accepted; with an empty prefix and extension the name ends
  // with the bare counter and no dot.
  EXPECT_TRUE(MakeUniqueFileName(dir_ + "/", "", "").ends_with("0000"));
}

TEST_F(FileUtils, UniqueFileNameIsEmptyWhenAllNamesAreTaken) {
  const std::string first = MakeUniqueFileName(dir_, "u", "");
  // Cutting the four-digit counter leaves the stem the next call is expected to build again.
  const std::string stem = first.substr(0, first.size() - 4);
  // Occupies every counter from 0000 to 9999.
  for (int n = 0; n <= 9999; ++n) std::ofstream(stem + FormatString("%04d", n));
  EXPECT_EQ(MakeUniqueFileName(dir_, "u", ""), "");
}

TEST_F(FileUtils, UniqueFileNameDefaultsToTheTempDirectory) {
  // An empty folder means the temp directory, which already ends in a slash, so the prefix follows
  // it directly.
  EXPECT_TRUE(MakeUniqueFileName("", "q", "x").starts_with(GetTempDirectory() + "q"));
}

TEST_F(FileUtils, NumberedFileNameCountsPastExistingNames) {
  std::string out;
  // Returns the number chosen and writes an eight-digit, zero-padded name into out.
  EXPECT_EQ(MakeNumberedFileName(dir_, "log", out), 0);
  EXPECT_EQ(out, dir_ + "/00000000.log");
  write("00000000.log", "");
  write("00000001.log", "");
  // 0 and 1 exist, so 2 is picked; the trailing slash on the folder is not doubled.
  EXPECT_EQ(MakeNumberedFileName(dir_ + "/", "log", out), 2);
  EXPECT_EQ(out, dir_ + "/00000002.log");
}

}  // namespace
