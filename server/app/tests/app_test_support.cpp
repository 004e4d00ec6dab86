#include "app_test_support.h"

#include <unistd.h>

#include <fstream>

namespace kestrova::test {
namespace {

// Records every command into the vector it shares with its factory, and answers each command with
// the same fixed reply and a result of 0.
class Recorder : public core::ISorvane {
 public:
  Recorder(std::shared_ptr<std::vector<std::string>> commands, std::string reply)
      : commands_(std::move(commands)), reply_(std::move(reply)) {}
  platform::HRESULT Execute(const std::string& command, std::string& reply) override {
    commands_->push_back(command);
    reply = reply_;
    return 0;
  }

 private:
  std::shared_ptr<std::vector<std::string>> commands_;
  std::string reply_;
};

}  // namespace

ConfigFolder::ConfigFolder() {
  // The temporary stream is closed at the end of the statement, so the bootstrap file is complete
  // before any test reads it.
  std::ofstream(bootstrap()) << "[Settings]\nCfgPath=" << path_.string() << "\nLanguage=1\n";
}

void ConfigFolder::write(const std::string& text, const std::string& instance) const {
  // The file is opened in append mode, so repeated writes add to it; an instance of "2" writes to
  // Kestrova2.cfg.
  std::ofstream(path_ / ("Kestrova" + instance + ".cfg"), std::ios::app) << text;
}

core::SorvaneFactory RecordingPagingServer::factory() const {
  // Each sorvane made by the factory shares the same command vector, so the test sees commands
  // from every one of them.
  return [commands = commands, reply = reply](std::unique_ptr<core::ISorvane>& sorvane) {
    sorvane = std::make_unique<Recorder>(commands, reply);
    return platform::HRESULT{0};
  };
}

}  // namespace kestrova::test
