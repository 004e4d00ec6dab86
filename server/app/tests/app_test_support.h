// Shared pieces of the application tests: a temporary configuration folder with its bootstrap
// file, and a recording paging server.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appservices/app_services.h"
#include "core/kestrova_doc.h"
#include "core/sorvane.h"
#include "platform/testing/temp_dir.h"

namespace kestrova::test {

// A folder with the bootstrap file "Kestrova.cfg" (CfgPath pointing at the folder itself), so that
// the configuration file of the default instance is the bootstrap file and that of instance X is
// "KestrovaX.cfg" beside it. Removed with everything in it.
class ConfigFolder {
 public:
  ConfigFolder();
  const std::filesystem::path& path() const { return path_; }
  std::string bootstrap() const { return (path_ / "Kestrova.cfg").string(); }
  // Appends lines to the configuration file of an instance.
  void write(const std::string& text, const std::string& instance = {}) const;
  core::ConfigFiles files(const std::string& instance = {}) const {
    return core::LocateConfigFiles(bootstrap(), instance);
  }

 private:
  platform::TempDir dir_{"kestrova_app_tests"};
  std::filesystem::path path_ = dir_.path();
};

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A services server whose language choice answers with one index.
class ChoosingServices : public appservices::IAppServices {
 public:
  explicit ChoosingServices(int32_t choice) : choice_(choice) {}
  platform::HRESULT ShowAbout(const std::string&, const std::string&) override { return platform::S_OK; }
  platform::HRESULT ShowHelp(const std::string&) override { return platform::S_OK; }
  platform::HRESULT ShowDiagnostics(const std::string&) override { return platform::S_OK; }
  platform::HRESULT SelectLanguage(int32_t, int32_t, int32_t& chosen) override {
    chosen = choice_;
    return platform::S_OK;
  }

 private:
  int32_t choice_;
};

// Records every command sent to it and answers each with reply.
struct RecordingPagingServer {
  std::shared_ptr<std::vector<std::string>> commands = std::make_shared<std::vector<std::string>>();
  std::string reply = "1";
  core::SorvaneFactory factory() const;
  // The same server asked at once, as a document without a sending thread asks it.
  core::PagingQuery query() const { return core::ImmediatePagingQuery(factory()); }
};

}  // namespace kestrova::test
