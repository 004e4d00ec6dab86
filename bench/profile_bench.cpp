// Reading a whole configuration through CProfile, as the configuration document does when it
// loads: 1000 sections of 10 keys each, every key read once per iteration. Target: under 50 ms
// for the whole configuration.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/profile.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSections = 1000;
constexpr int kKeys = 10;

// A configuration file in a folder of its own, removed at the end of the run.
class Configuration {
 public:
  Configuration() {
    path_ = dir_.file("kestrova.cfg");
    std::ofstream out(path_, std::ios::binary);
    for (int s = 0; s < kSections; ++s) {
      sections_.push_back("Message" + std::to_string(s));
      out << "[" << sections_.back() << "]\r\n";
      for (int k = 0; k < kKeys; ++k) out << "Key" << k << "=Value " << s << "." << k << " for the receiver\r\n";
    }
    for (int k = 0; k < kKeys; ++k) keys_.push_back("Key" + std::to_string(k));
    out.close();
    // A file changed within the last moment is read again on every call until its time stamp
    // is safely in the past; a configuration being loaded is older than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }

  const std::string& path() const { return path_; }
  const std::vector<std::string>& sections() const { return sections_; }
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  platform::TempDir dir_{"profile_bench"};
  std::string path_;
  std::vector<std::string> sections_;
  std::vector<std::string> keys_;
};

const Configuration& configuration() {
  static const Configuration config;
  return config;
}

void BM_ReadEveryKeyByName(benchmark::State& state) {
  const Configuration& config = configuration();
  CProfile profile(config.path().c_str());
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& section : config.sections()) {
      for (const std::string& key : config.keys()) total += profile.GetString(section.c_str(), key.c_str(), "").size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["keys"] = kSections * kKeys;
}
BENCHMARK(BM_ReadEveryKeyByName)->Unit(benchmark::kMillisecond);

// As a reader that does not know the names: lists sections, then each section's keys.
void BM_ReadEveryKeyThroughTheLists(benchmark::State& state) {
  const Configuration& config = configuration();
  CProfile profile(config.path().c_str());
  for (auto _ : state) {
    size_t total = 0;
    std::vector<std::string> sections;
    std::vector<std::string> keys;
    profile.GetSectionNames(sections);
    for (const std::string& name : sections) {
      CSection section(&profile, name.c_str());
      section.GetKeyNames(keys);
      std::string value;
      for (const std::string& key : keys) {
        section.GetString(key.c_str(), value, "");
        total += value.size();
      }
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadEveryKeyThroughTheLists)->Unit(benchmark::kMillisecond);

// One write and the read after it: the file is replaced and parsed again.
void BM_WriteOneKeyThenReadIt(benchmark::State& state) {
  const Configuration& config = configuration();
  CProfile profile(config.path().c_str());
  int n = 0;
  for (auto _ : state) {
    profile.WriteInt("Message500", "Counter", ++n);
    benchmark::DoNotOptimize(profile.GetInt("Message500", "Counter", 0));
  }
  profile.WriteString("Message500", "Counter", nullptr, nullptr);
}
BENCHMARK(BM_WriteOneKeyThenReadIt)->Unit(benchmark::kMillisecond);

}  // namespace
