// A process-data backend for tests: records what reaches it and answers from a table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "expr/process_data.h"

namespace expr {

// Records what reaches process data, and answers from a table.
class FakeProcessData : public ProcessData {
 public:
  // operator[] in getInput and getOutput inserts a missing index with value 0, so unset points
  // read 0.
  std::map<int32_t, int32_t> inputs, outputs;
  // Text log of setOutput, setOutputImpulse and ddeExecute in call order, for example "set 2=1",
  // "impulse 1=1 200" or "exec S|T|cmd".
  std::vector<std::string> calls;
  // One table serves both the DDE and the OPC calls, keyed by key(), so a ddePoke is visible to
  // opcRead with the same three names.
  std::map<std::string, std::string> items;

  int32_t getInput(int32_t index) override { return inputs[index]; }
  int32_t getOutput(int32_t index) override { return outputs[index]; }
  void setOutput(int32_t index, int32_t state) override {
    calls.push_back("set " + std::to_string(index) + "=" + std::to_string(state));
    outputs[index] = state;
  }
  // Logged only: outputs is not changed by an impulse.
  void setOutputImpulse(int32_t index, int32_t state, int32_t ms) override {
    calls.push_back("impulse " + std::to_string(index) + "=" + std::to_string(state) + " " + std::to_string(ms));
  }
  bool ddeRequest(std::string_view s, std::string_view t, std::string_view i, std::string& value,
                  uint32_t& error) override {
    const auto it = items.find(key(s, t, i));
    // A missing item sets error and returns false, leaving value unchanged.
    if (it == items.end()) {
      error = 0x4009;
      return false;
    }
    value = it->second;
    return true;
  }
  // Stores or overwrites the value and never fails; the error argument is not touched.
  bool ddePoke(std::string_view s, std::string_view t, std::string_view i, std::string_view value,
               uint32_t&) override {
    items[key(s, t, i)] = value;
    return true;
  }
  // Always succeeds; the command takes the item's place in the logged key.
  bool ddeExecute(std::string_view s, std::string_view t, std::string_view command, uint32_t&) override {
    calls.push_back("exec " + key(s, t, command));
    return true;
  }
  bool opcRead(std::string_view server, std::string_view node, std::string_view item, std::string& value,
               std::string& errorText) override {
    const auto it = items.find(key(server, node, item));
    if (it == items.end()) {
      errorText = "unknown item";
      return false;
    }
    value = it->second;
    return true;
  }
  bool opcWrite(std::string_view server, std::string_view node, std::string_view item, std::string_view value,
                std::string&) override {
    items[key(server, node, item)] = value;
    return true;
  }

  // Joins the three names with "|": key("S", "T", "I") gives "S|T|I".
  static std::string key(std::string_view a, std::string_view b, std::string_view c) {
    return std::string(a) + "|" + std::string(b) + "|" + std::string(c);
  }
};

}  // namespace expr
