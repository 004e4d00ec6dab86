/*
 * The base connection ends its automaton with success as soon as it is opened and only records the
 * number it is given; CreateAutomatObject returns null for an unknown class name.
 */
#include "isdnctl/connection.h"

#include "isdnctl/connection_capi.h"

namespace quandel {

bool CConnection::Open() {
  Terminate(kEndSuccess);
  return true;
}

bool CConnection::SetNumber(int32_t /*kind*/, const std::string& text) {
  lastNumberSet_ = text;
  return true;
}

std::unique_ptr<CAutomat> CreateAutomatObject(std::string_view className) {
  if (className == "CAutomat") return std::make_unique<CAutomat>();
  if (className == "CConnection") return std::make_unique<CConnection>();
  if (className == "CConnectionCAPI") return std::make_unique<CConnectionCAPI>();
  return nullptr;
}

}  // namespace quandel
