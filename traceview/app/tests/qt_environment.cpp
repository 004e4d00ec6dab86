// One application shell for the whole test program, on Qt's offscreen platform, with Kivo's
// string tables in English and a namespace of its own for the named endpoints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "kivo_texts.h"
#include "platform/string_table.h"
#include "platform/ui/application.h"

namespace {

class ShellEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string ns = "kivo_app_tests_" + std::to_string(::getpid()) + "/";
    ::setenv("QUILLANE_NS", ns.c_str(), 1);
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    shell_ = std::make_unique<platform::ui::Application>(argc_, argv_);
    kivo::loadKivoStrings();
    platform::strings().setLanguage(platform::StringTable::kEnglish);
  }
  void TearDown() override { shell_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "kivo_app_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<platform::ui::Application> shell_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace
