/*
 * Checks findExecutable and the start functions against the fixture's folder, whose PATH holds
 * only that folder and so neither an opener nor a printer.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/shell_open.h"
#include "shell_folder_fixture.h"

namespace {

using OpenDocumentTest = ShellFolderTest;

TEST_F(OpenDocumentTest, FindsTheProgramForADocument) {
  struct Case {
    std::string document;
    int error;
    std::string program;
  } cases[] = {
      {folder_ + "/run.sh", 0, folder_ + "/run.sh"},  // an executable is its own program
      {"run.sh", 0, "run.sh"},                         // relative to the folder
      {folder_ + "/notes.txt", platform::kNoAssociation, ""},
      {folder_ + "/missing.txt", ENOENT, ""},
      {"", ENOENT, ""},
  };
  for (const auto& c : cases) {
    const auto found = platform::findExecutable(c.document, folder_);
    EXPECT_EQ(found.error, c.error) << c.document;
    EXPECT_EQ(found.program, c.program) << c.document;
  }
  // An opener placed in the folder on PATH makes the plain text file map to it.
  std::ofstream(folder_ + "/xdg-open") << "#!/bin/sh\n";
  ::chmod((folder_ + "/xdg-open").c_str(), 0755);
  EXPECT_EQ(platform::findExecutable(folder_ + "/notes.txt", folder_).program, folder_ + "/xdg-open");
}

TEST_F(OpenDocumentTest, StartReportsWhyAProgramCannotRun) {
  EXPECT_EQ(platform::startProgram(folder_ + "/run.sh", {"a b"}, folder_), 0);
  // The fixture's PATH is the folder itself.
  EXPECT_EQ(platform::startProgram("run.sh", {}, ""), 0);  // found in PATH
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(platform::startProgram("run.sh", {}, folder_), 0);  // found in the folder
  EXPECT_EQ(platform::startProgram("run.sh", {}, ""), ENOENT);
  EXPECT_EQ(platform::startProgram(folder_ + "/missing", {}, ""), ENOENT);
  // The file is found, but execve refuses it because it lacks execute permission.
  EXPECT_EQ(platform::startProgram(folder_ + "/notes.txt", {}, ""), EACCES);
  EXPECT_EQ(platform::startProgram("", {}, ""), ENOENT);
  EXPECT_EQ(platform::openDocument(folder_ + "/notes.txt", folder_), platform::kNoAssociation);
  EXPECT_EQ(platform::printDocument(folder_ + "/notes.txt", folder_), platform::kNoAssociation);
}

}  // namespace
