// The expression language's door to process data: digital I/O points, DDE items and OPC items.
// The variable store talks to one ProcessData object; the base class is the backend used when
// nothing is attached, and answers as the system does without one: points read 0 and writes have
// no effect, DDE and OPC requests fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace expr {

// Called on the thread that evaluates; an implementation that is shared between stores used by
// several threads must guard itself.
class ProcessData {
 public:
  // The last-error code a DDE client sees when no conversation could be established.
  static constexpr uint32_t kDdeNoConversation = 0x400A;

  virtual ~ProcessData() = default;

  // Digital points, numbered from 0. Reads give the state (0 without a backend).
  virtual int32_t getInput(int32_t index);
  virtual int32_t getOutput(int32_t index);
  virtual void setOutput(int32_t index, int32_t state);
  // Switches the output to state for ms milliseconds.
  virtual void setOutputImpulse(int32_t index, int32_t state, int32_t ms);

  // DDE client transactions: true on success; on failure error holds the DDE last-error code.
  virtual bool ddeRequest(std::string_view service, std::string_view topic, std::string_view item,
                          std::string& value, uint32_t& error);
  virtual bool ddePoke(std::string_view service, std::string_view topic, std::string_view item,
                       std::string_view value, uint32_t& error);
  virtual bool ddeExecute(std::string_view service, std::string_view topic, std::string_view command,
                          uint32_t& error);

  // OPC items; node empty for the local computer. On failure errorText holds the client's last
  // error text (may be empty).
  virtual bool opcRead(std::string_view server, std::string_view node, std::string_view item, std::string& value,
                       std::string& errorText);
  virtual bool opcWrite(std::string_view server, std::string_view node, std::string_view item,
                        std::string_view value, std::string& errorText);
};

}  // namespace expr
