// Connections to local servers whose object was released, kept for the next object of the same
// server (one per socket name): a program that makes an object for every call, as the paging
// server is used, saves the connect and accept each time. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/com.h"
#include "platform/unique_fd.h"

namespace platform {

// The server that creation of a class goes to in a context, as the registry holds it: the
// in-process module first, then the local server's command line.
struct ClassServer {
  enum class Kind { None, InProcess, Local };
  Kind kind = Kind::None;
  std::string where;  // the module's path or the command line
};
ClassServer registeredServer(const Guid& clsid, uint32_t context);

class IdleConnections {
 public:
  static IdleConnections& instance() {
    static IdleConnections* connections = new IdleConnections;  // never destroyed: used at exit
    return *connections;
  }
  UniqueFd take(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = idle_.find(name);
    if (it == idle_.end()) return {};
    UniqueFd fd = std::move(it->second);
    idle_.erase(it);
    return fd;
  }
  void put(const std::string& name, UniqueFd fd) {
    std::lock_guard lock(mutex_);
    idle_[name] = std::move(fd);  // one is enough: an older one is closed
  }

 private:
  std::mutex mutex_;
  std::map<std::string, UniqueFd> idle_;
};

}  // namespace platform
