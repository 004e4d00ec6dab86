#include "expr/live_process_data.h"

#include <memory>
#include <string>

#include "foundation/dde_client.h"
#include "foundation/dde_server.h"
#include "iolib/pendra32.h"
#include "platform/clock.h"
#include "platform/dde.h"

namespace expr {
namespace {

// The calling thread's client-only DDE instance, ended on that thread when it ends. The process
// has room for only so many instances: a thread that found none free tries again at a later
// reference, at most once a second, so that it gets DDE once another thread has ended.
class ThreadDdeInstance {
 public:
  static constexpr uint32_t kRetryMs = 1000;

  ThreadDdeInstance() : lastTry_(platform::tickCount()) {
    started_ = server_.Create(nullptr, platform::dde::APPCMD_CLIENTONLY, nullptr);
    if (!started_) {
      // The DDE layer keeps state for each thread, made when the thread first starts an
      // instance. It is made here, inside this constructor, so that it ends after this object
      // whenever the instance is started later: an instance of the layer alone is started and
      // ended at once.
      platform::dde::DWORD bare = 0;
      if (platform::dde::DdeInitializeA(&bare, nullptr, platform::dde::APPCMD_CLIENTONLY, 0) ==
          platform::dde::DMLERR_NO_ERROR) {
        platform::dde::DdeUninitialize(bare);
      }
    }
  }
  CDDEServer* get() {
    if (!started_) {
      const uint32_t now = platform::tickCount();
      if (now - lastTry_ < kRetryMs) return nullptr;
      lastTry_ = now;
      started_ = server_.Create(nullptr, platform::dde::APPCMD_CLIENTONLY, nullptr);
    }
    return started_ ? &server_ : nullptr;
  }

 private:
  CDDEServer server_;
  bool started_ = false;
  uint32_t lastTry_;
};

// The instance that serves the calling thread's DDE references, made when it has none; its last
// error is cleared. Null when no instance can be started.
CDDEServer* ddeInstanceFor(const std::string& service, bool byService) {
  if (GetDdeServerInstance(-1) == nullptr) {
    thread_local ThreadDdeInstance own;
    if (own.get() == nullptr) return nullptr;
  }
  CDDEServer* server = byService ? FindDdeServerByService(service.c_str()) : GetDdeServerInstance(-1);
  if (server != nullptr) {
    server->GetLastError();
    server->setLastDdeError(0);
  }
  return server;
}

uint32_t lastDdeError(CDDEServer* server) {
  if (server == nullptr) return platform::dde::DMLERR_DLL_NOT_INITIALIZED;
  const uint32_t code = server->GetLastError();
  return code != 0 ? code : server->lastDdeError();
}

}  // namespace

LiveProcessData::~LiveProcessData() { opc_.RemoveAllConnections(); }

int32_t LiveProcessData::getInput(int32_t index) { return PendraGetInput(index); }
int32_t LiveProcessData::getOutput(int32_t index) { return PendraGetOutput(index); }
void LiveProcessData::setOutput(int32_t index, int32_t state) { PendraSetOutput(index, state); }
void LiveProcessData::setOutputImpulse(int32_t index, int32_t state, int32_t ms) {
  PendraSetOutputImpulse(index, state, ms);
}

bool LiveProcessData::ddeRequest(std::string_view service, std::string_view topic, std::string_view item,
                                 std::string& value, uint32_t& error) {
  const std::string s(service), t(topic), i(item);
  CDDEServer* server = ddeInstanceFor(s, true);
  if (server != nullptr && DdeClientRequest(s.c_str(), t.c_str(), i.c_str(), value)) return true;
  error = lastDdeError(server);
  return false;
}

bool LiveProcessData::ddePoke(std::string_view service, std::string_view topic, std::string_view item,
                              std::string_view value, uint32_t& error) {
  const std::string s(service), t(topic), i(item), v(value);
  CDDEServer* server = ddeInstanceFor(s, true);
  if (server != nullptr && DdeClientPoke(s.c_str(), t.c_str(), i.c_str(), v.c_str())) return true;
  error = lastDdeError(server);
  return false;
}

bool LiveProcessData::ddeExecute(std::string_view service, std::string_view topic, std::string_view command,
                                 uint32_t& error) {
  const std::string s(service), t(topic), c(command);
  CDDEServer* server = ddeInstanceFor(s, false);
  if (server != nullptr && DdeClientExecute(s.c_str(), t.c_str(), c.c_str())) return true;
  error = lastDdeError(server);
  return false;
}

bool LiveProcessData::opcRead(std::string_view server, std::string_view node, std::string_view item,
                              std::string& value, std::string& errorText) {
  const std::string s(server), n(node), i(item);
  if (opc_.ReadValue(s.c_str(), n.c_str(), i.c_str(), value, nullptr, nullptr)) return true;
  errorText = opc_.lastErrorText();
  return false;
}

bool LiveProcessData::opcWrite(std::string_view server, std::string_view node, std::string_view item,
                               std::string_view value, std::string& errorText) {
  const std::string s(server), n(node), i(item), v(value);
  if (opc_.WriteValue(s.c_str(), n.c_str(), i.c_str(), v.c_str())) return true;
  errorText = opc_.lastErrorText();
  return false;
}

}  // namespace expr
