// The process data that a variable store reaches by default: digital points of Pendra32, DDE
// items through the calling thread's DDE instance, and OPC items through the store's OPC client.
#pragma once

#include "expr/opc_client.h"
#include "expr/process_data.h"

namespace expr {

// Points: Pendra32's exports, called on the evaluating thread (the thread that loaded Pendra32).
// DDE: each thread that reads, pokes or executes uses its own DDE instance: its server when it
// has one, else a client-only instance made at its first DDE reference and ended with the thread.
// OPC: the client keeps one connection per thread.
class LiveProcessData : public ProcessData {
 public:
  LiveProcessData() = default;
  // Ends the OPC connections first.
  ~LiveProcessData() override;

  int32_t getInput(int32_t index) override;
  int32_t getOutput(int32_t index) override;
  void setOutput(int32_t index, int32_t state) override;
  void setOutputImpulse(int32_t index, int32_t state, int32_t ms) override;

  bool ddeRequest(std::string_view service, std::string_view topic, std::string_view item, std::string& value,
                  uint32_t& error) override;
  bool ddePoke(std::string_view service, std::string_view topic, std::string_view item, std::string_view value,
               uint32_t& error) override;
  bool ddeExecute(std::string_view service, std::string_view topic, std::string_view command,
                  uint32_t& error) override;

  bool opcRead(std::string_view server, std::string_view node, std::string_view item, std::string& value,
               std::string& errorText) override;
  bool opcWrite(std::string_view server, std::string_view node, std::string_view item, std::string_view value,
                std::string& errorText) override;

  COpcClient& opcClient() { return opc_; }

 private:
  COpcClient opc_;
};

}  // namespace expr
