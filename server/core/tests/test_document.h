// A document stand-in for dispatch: messages, variables and settings of its own, a log whose
// lines can be read back with their colours, and a paging server that records every command
// and answers as the test tells it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/dispatch.h"
#include "expr/data_value_storage.h"
#include "foundation/stream_doc.h"
#include "platform/string_table.h"
#include "res/server_strings.h"

namespace core_test {

// What the recording paging server does with each command.
struct PagingScript {
  std::vector<std::string> commands;
  std::string reply = "1";
  platform::HRESULT createResult = platform::S_OK;   // the object cannot be created
  platform::HRESULT executeResult = platform::S_OK;  // the call fails
  int objects = 0;                                   // objects created and not yet released
};

class RecordingSorvane : public core::ISorvane {
 public:
  explicit RecordingSorvane(PagingScript& script) : script_(script) { ++script_.objects; }
  ~RecordingSorvane() override { --script_.objects; }
  platform::HRESULT Execute(const std::string& command, std::string& reply) override {
    script_.commands.push_back(command);
    if (platform::failed(script_.executeResult)) return script_.executeResult;
    reply = script_.reply;
    return platform::S_OK;
  }

 private:
  PagingScript& script_;
};

// A paging server whose every answer waits until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  int held = 0;  // commands the server has taken and holds
  std::vector<std::string> commands;
  std::string reply = "1";

  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  // Until the server holds count commands (at most 5 s).
  bool waitUntilHeld(int count) {
    std::unique_lock lock(mutex);
    return opened.wait_for(lock, std::chrono::seconds(5), [&] { return held >= count; });
  }
};

class GatedSorvane : public core::ISorvane {
 public:
  explicit GatedSorvane(Gate& gate) : gate_(gate) {}
  platform::HRESULT Execute(const std::string& command, std::string& reply) override {
    std::unique_lock lock(gate_.mutex);
    ++gate_.held;
    gate_.opened.notify_all();
    gate_.opened.wait(lock, [this] { return gate_.open; });
    gate_.commands.push_back(command);
    reply = command.find("FAIL") != std::string::npos ? "0" : gate_.reply;
    return platform::S_OK;
  }

 private:
  Gate& gate_;
};

using LogLine = std::pair<int32_t, std::string>;  // attribute, text

class TestDocument : public core::DispatchDocument {
 public:
  TestDocument() : log_(200, foundation::CStreamDoc::kMaxColumns) { res::loadServerStrings(strings_); }

  const core::CMessageArray& messages() const override { return messages_; }
  expr::CDataValueStorage& variables() override { return variables_; }
  foundation::CStreamDoc& logDocument() override { return log_; }
  const core::DispatchSettings& dispatchSettings() const override { return settings; }
  platform::HRESULT CreatePagingServer(std::unique_ptr<core::ISorvane>& sorvane) override {
    if (useRegisteredServer) return core::DispatchDocument::CreatePagingServer(sorvane);
    if (platform::failed(paging.createResult)) return paging.createResult;
    sorvane = std::make_unique<RecordingSorvane>(paging);
    return platform::S_OK;
  }
  std::string LoadString(uint32_t id) const override { return strings_.load(id); }
  void OnCountersChanged() override { ++counterUpdates; }

  // Adds a compiled message.
  core::CMessage& add(std::string left, std::string receiver, std::string text = {}) {
    core::CMessage message;
    message.Name = left;
    message.LeftTrigger = std::move(left);
    message.Receiver = std::move(receiver);
    message.Text = std::move(text);
    message.CompileTriggers();
    messages_.push_back(std::move(message));
    return messages_.back();
  }
  // Call after changing a message's triggers.
  void recompile() {
    for (auto& message : messages_) message.CompileTriggers();
  }
  core::CMessage& message(size_t i) { return messages_[i]; }
  using core::DispatchDocument::forgetSource;

  // The completed lines of the log, oldest first.
  std::vector<LogLine> logLines() const {
    std::vector<LogLine> lines;
    for (int i = 0; i < log_.GetLastLine(); ++i)
      lines.emplace_back(log_.GetDisplayLineAttribute(i), log_.GetDisplayLineText(i));
    return lines;
  }
  void clearLog() { log_.ResetBuffer(0); }

  core::DispatchSettings settings;
  PagingScript paging;
  bool useRegisteredServer = false;
  int counterUpdates = 0;
  platform::StringTable strings_;

 private:
  core::CMessageArray messages_;
  expr::CDataValueStorage variables_;
  foundation::CStreamDoc log_;
};

}  // namespace core_test
