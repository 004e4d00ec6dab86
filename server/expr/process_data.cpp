/*
 * Default ProcessData backend with no points or connections: inputs and outputs read as 0, writes
 * and impulses do nothing, each DDE call fails with kDdeNoConversation, and each OPC call fails
 * with a cleared error text.
 */
#include "expr/process_data.h"

namespace expr {

int32_t ProcessData::getInput(int32_t) { return 0; }
int32_t ProcessData::getOutput(int32_t) { return 0; }
void ProcessData::setOutput(int32_t, int32_t) {}
void ProcessData::setOutputImpulse(int32_t, int32_t, int32_t) {}

// The caller learns why the call failed only from the error code; the result string is not
// written.
bool ProcessData::ddeRequest(std::string_view, std::string_view, std::string_view, std::string&, uint32_t& error) {
  error = kDdeNoConversation;
  return false;
}

bool ProcessData::ddePoke(std::string_view, std::string_view, std::string_view, std::string_view, uint32_t& error) {
  error = kDdeNoConversation;
  return false;
}

bool ProcessData::ddeExecute(std::string_view, std::string_view, std::string_view, uint32_t& error) {
  error = kDdeNoConversation;
  return false;
}

// The message is cleared rather than filled, so a failed OPC call here reports no text.
bool ProcessData::opcRead(std::string_view, std::string_view, std::string_view, std::string&, std::string& errorText) {
  errorText.clear();
  return false;
}

bool ProcessData::opcWrite(std::string_view, std::string_view, std::string_view, std::string_view,
                           std::string& errorText) {
  errorText.clear();
  return false;
}

}  // namespace expr
