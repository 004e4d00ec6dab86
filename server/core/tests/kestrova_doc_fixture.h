// What the document tests share: a temporary folder with a configuration file, a prompt that
// records its message boxes, and a document whose paging server records every command.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/kestrova_doc.h"
#include "core/user_prompt.h"
#include "platform/string_table.h"
#include "res/server_strings.h"
#include "test_document.h"

namespace core_test {

class RecordingPrompt : public core::UserPrompt {
 public:
  int showMessage(const std::string& text, uint32_t type) override {
    shown.push_back(text);
    types.push_back(type);
    return kAnswerOk;
  }
  std::vector<std::string> shown;
  std::vector<uint32_t> types;
};

// A folder of its own for each test, removed afterwards; the process's string tables in English.
class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("kestrova-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    static const bool loaded = res::loadServerStrings(platform::strings());
    (void)loaded;
    platform::strings().setLanguage(platform::StringTable::kEnglish);
    // Every activation starts the SMTP server: on a free port, never on another run's.
    ::setenv("KESTROVA_SMTP_PORT", "0", 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  std::string configFile() const { return path("Kestrova.cfg"); }
  void writeConfig(const std::string& text) const { std::ofstream(configFile(), std::ios::binary) << text; }
  std::string readConfig() const {
    std::ifstream in(configFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A document on configFile() that pages into paging_ and shows boxes in prompt_; not yet read.
  std::unique_ptr<core::CKestrovaDoc> makeDocument() {
    auto document = std::make_unique<core::CKestrovaDoc>(core::ConfigFiles{configFile(), configFile(), {}}, prompt_);
    document->setPagingServer([this](std::unique_ptr<core::ISorvane>& sorvane) {
      sorvane = std::make_unique<RecordingSorvane>(paging_);
      return platform::S_OK;
    });
    return document;
  }
  std::unique_ptr<core::CKestrovaDoc> readDocument() {
    auto document = makeDocument();
    document->OnNewDocument();
    return document;
  }

  // The completed lines of the log, oldest first.
  static std::vector<LogLine> logLines(const core::CKestrovaDoc& document) {
    std::vector<LogLine> lines;
    for (int i = 0; i < document.GetLastLine(); ++i)
      lines.emplace_back(document.GetDisplayLineAttribute(i), document.GetDisplayLineText(i));
    return lines;
  }

  std::filesystem::path folder_;
  RecordingPrompt prompt_;
  PagingScript paging_;
};

}  // namespace core_test
