// A trace window for tests: records every call as a short text, e.g. "C9:18" for a command
// (here channel 0x12) and "D4[ab\00]" for data (bytes below 32 and above 126 as \HH), and
// lets a test wait until a number of calls have arrived from the reader threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "traceview/trace_pipe_server.h"

class TraceRecorder : public TraceWindow {
 public:
  uint32_t traceCommand(uint32_t command, uint32_t value) override {
    add("C" + std::to_string(command) + ":" + std::to_string(value));
    return 0;
  }
  bool copyData(uint32_t kind, std::span<const uint8_t> data) override {
    std::string text = "D" + std::to_string(kind) + "[";
    if (data.size() <= 64) {
      text += printable(data);
    } else {
      text += std::to_string(data.size()) + " bytes";
    }
    std::lock_guard lock(mutex_);
    if (kind == 4) {
      if (auto joined = joiner_.add(data)) texts_.push_back(std::move(*joined));
    }
    events_.push_back(text + "]");
    changed_.notify_all();
    return true;
  }

  // Waits (at most a few seconds, as a guard) until count calls have arrived; returns them.
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<std::string> joinedTexts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

  static std::string printable(std::span<const uint8_t> data) {
    std::string out;
    for (uint8_t b : data) {
      if (b >= 32 && b < 127) {
        out += static_cast<char>(b);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\%02X", b);
        out += hex;
      }
    }
    return out;
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::string> texts_;
  TraceTextJoiner joiner_;
};
