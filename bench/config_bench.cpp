// Reading Kestrova's whole configuration as the document does at start-up and after another
// program changed it: [Settings], [MailServer], 1000 messages and 32 sources (and two
// outputs), every message's triggers compiled. Target: under 100 ms per read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/kestrova_doc.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 1000;
constexpr int kSources = 32;

// A configuration file in a folder of its own, removed at the end of the run.
class Configuration {
 public:
  Configuration() {
    path_ = dir_.file("Kestrova.cfg");
    std::ofstream out(path_, std::ios::binary);
    out << "[Settings]\r\nAutoActivate=1\r\nEndOfMessage=\\r\\n\r\nMaxPackedLength=140\r\nShowInMessages=0\r\n"
        << "[MailServer]\r\nUseSubject=1\r\nUseBody=0\r\n";
    for (int m = 1; m <= kMessages; ++m) {
      out << "[Message" << m << "]\r\nName=Alarm " << m << "\r\nLeftTrigger=ALARM " << m << " ??\r\n"
          << "MidTrigger1=HALL\r\nReceiver=0171" << m << "\r\nText=Alarm {{$MSGFIELD[2]}} from {{$INPORT}}\r\n"
          << (m % 2 ? "CaseSensitive=0\r\n" : "PackMessages=1\r\n");
    }
    for (int s = 1; s <= kSources; ++s) {
      out << "[InSource" << s << "]\r\nName=Source " << s << "\r\nSource=" << (s % 6 + 1) << "\r\nFile=/var/spool/in"
          << s << ".txt\r\nRemoveFile=0\r\nSocketPort=" << 2000 + s << "\r\nMailServer=\r\nMailUser=\r\n"
          << "MailPassword=\r\nMailFields=1\r\nPort=" << s - 1 << "\r\nBaud=9600\r\nDataBit=8\r\nParity=0\r\n"
          << "StopBit=1\r\nMode=1\r\nProtocol=0\r\nOutId=" << (s == 1 ? 1 : 0) << "\r\n";
    }
    out << "[OutDest1]\r\nName=Copy\r\nId=1\r\nDest=2\r\nFile=/var/log/copy.txt\r\n"
        << "[OutDest2]\r\nName=Printer\r\nId=2\r\nDest=1\r\nPort=9\r\n";
    out.close();
    // A file changed within the last moment is parsed again on every read until its time stamp
    // is safely in the past; a configuration being loaded is older than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }

  const std::string& path() const { return path_; }

 private:
  platform::TempDir dir_{"config_bench"};
  std::string path_;
};

void BM_ReadConfiguration(benchmark::State& state) {
  Configuration configuration;
  core::CKestrovaDoc document(core::ConfigFiles{configuration.path(), configuration.path(), {}});
  for (auto _ : state) {
    document.OnNewDocument();
    if (document.messages().size() != kMessages || document.sources().size() != kSources)
      state.SkipWithError("configuration not read whole");
    benchmark::DoNotOptimize(document.messages().data());
  }
}
BENCHMARK(BM_ReadConfiguration)->Unit(benchmark::kMillisecond);

}  // namespace
