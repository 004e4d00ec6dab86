#include "isdnctl/connection.h"

#include "isdnctl/connection_capi.h"

namespace quandel {

char CConnection::PopEvent() {
  if (events_.empty()) return '\0';
  const char event = events_.front();
  events_.erase(events_.begin());
  return event;
}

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
