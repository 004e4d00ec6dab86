// Test support: a trace viewer that serves one client, answers its mask queries with a given
// mask (and 480 as the peer maximum) and keeps every other record as it arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "commlib/trace.h"
#include "foundation/testing/trace_mask.h"
#include "foundation/trace_wire.h"
#include "platform/pipe.h"

namespace vesk::testing {

class RecordingTraceViewer {
 public:
  explicit RecordingTraceViewer(uint32_t mask) : mask_(mask), listener_(trace_wire::kDefaultPipeName, 1) {
    thread_ = std::thread([this, mask] { serve(mask); });
  }
  ~RecordingTraceViewer() {
    listener_.shutdown();
    connection_.shutdown();
    thread_.join();
  }
  RecordingTraceViewer(const RecordingTraceViewer&) = delete;
  RecordingTraceViewer& operator=(const RecordingTraceViewer&) = delete;

  // The client never waits for the reply to its query; a later call takes it. Asks until the
  // client has this viewer's mask (at most 5 s), which it returns; the first call polls when
  // a poll is due.
  uint32_t awaitMask(vesk::CTraceClient& client = vesk::traceClient()) const {
    return foundation::testing::awaitTraceMask([&client] { return client.GetMask(); }, mask_);
  }

  // The records so far, once there are count of them or after 5 s.
  std::vector<std::vector<uint8_t>> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return records_.size() >= count; });
    return records_;
  }

 private:
  void serve(uint32_t mask) {
    auto accepted = listener_.connectNext();
    if (accepted.status != platform::PipeStatus::Ok) return;
    connection_ = std::move(accepted.connection);
    std::vector<uint8_t> buffer(40000);
    for (;;) {
      const auto r = connection_.read(buffer);
      if (r.status != platform::PipeStatus::Ok || r.size == 0) return;
      if (r.size == 1 && buffer[0] == trace_wire::kQuery) {
        const uint8_t reply[8] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                                  static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24),
                                  0xE0, 0x01, 0, 0};
        connection_.write(reply);
        continue;
      }
      std::lock_guard lock(mutex_);
      records_.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(r.size));
      changed_.notify_all();
    }
  }

  uint32_t mask_;
  platform::PipeListener listener_;
  platform::PipeConnection connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<uint8_t>> records_;
  std::thread thread_;
};

}  // namespace vesk::testing
