// What the source, output and protocol tests share: a prompt that records its message boxes,
// the English string tables, a ports file of the test's own that maps COM ports to
// pseudo-terminals, and a fake tick source for every timer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commlib/serial.h"
#include "core/in_port.h"
#include "core/out_port.h"
#include "core/user_prompt.h"
#include "platform/clock.h"
#include "platform/pseudo_terminal.h"
#include "platform/string_table.h"
#include "platform/testing/temp_dir.h"
#include "res/server_strings.h"

namespace in_port_test {

class RecordingPrompt : public core::UserPrompt {
 public:
  int showMessage(const std::string& text, uint32_t type) override {
    texts.push_back(text);
    types.push_back(type);
    return kAnswerOk;
  }
  std::vector<std::string> texts;
  std::vector<uint32_t> types;
};

// Loads the program's string tables into the process's tables, in English.
inline void useEnglishStrings() {
  static const bool loaded = res::loadServerStrings(platform::strings());
  (void)loaded;
  platform::strings().setLanguage(platform::StringTable::kEnglish);
}

// Waits for bytes that another end is sending to reach the port (they pass the kernel's tty
// layer asynchronously); false after ten seconds, time enough on a busy machine.
inline bool waitReceived(int32_t port, int32_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (SerReceiveReady(port) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Every test gets its own folder, ports file and fake tick source.
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useEnglishStrings();
    ::setenv("QUILLANE_PORTS", (dir_ / "ports.cfg").c_str(), 1);
    writePorts();
  }
  void TearDown() override { ::unsetenv("QUILLANE_PORTS"); }

  // Maps COMn (or LPTn, with key "LPTn") to a path.
  void mapPort(const std::string& key, const std::string& path) {
    mapped_ += key + "=" + path + "\n";
    writePorts();
  }
  // A pseudo-terminal whose slave end is COMn; the test plays the device on its master. The
  // ports file names it through a link in the test's folder, as socat's "link=" does: the kernel
  // hands a freed pty number to the next new pty at once, maybe another test's, so a port the
  // code opens again by its name must find nothing once the test has unplugged its pty.
  platform::PseudoTerminal& ptyAsCom(int n) {
    ptys_.push_back(std::make_unique<platform::PseudoTerminal>());
    const std::filesystem::path link = dir_ / ("COM" + std::to_string(n));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(ptys_.back()->slavePath(), link);
    mapPort("COM" + std::to_string(n), link.string());
    return *ptys_.back();
  }
  // Takes every pty away with its device node, as an unplugged adapter or an ended bridge.
  void unplugPtys() {
    for (int n = 1; n <= 32; ++n) std::filesystem::remove(dir_ / ("COM" + std::to_string(n)));
    ptys_.clear();
  }
  // Lets every timer started so far end.
  void elapse(uint32_t ms = 200) { ticks_.advance(ms); }

  // A serial source on COM(port + 1) without handshake, with the given protocol.
  std::unique_ptr<core::CInPort> serialSource(int32_t port, int32_t protocol = core::CInPort::kTextProtocol) {
    auto source = std::make_unique<core::CInPort>();
    source->Name = "Alarm";
    source->Type = core::CInPort::kSerial;
    source->Port = port;
    source->Mode = 0;
    source->Protocol = protocol;
    source->SetEnvironment(nullptr, &prompt_);
    return source;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::TempDir temp_{"kestrova_ports"};
  std::filesystem::path dir_ = temp_.path();
  RecordingPrompt prompt_;
  platform::FakeTickSource ticks_{1000};
  std::vector<std::unique_ptr<platform::PseudoTerminal>> ptys_;

 private:
  void writePorts() { std::ofstream(dir_ / "ports.cfg") << "[Ports]\n" << mapped_; }
  std::string mapped_;
};

}  // namespace in_port_test
