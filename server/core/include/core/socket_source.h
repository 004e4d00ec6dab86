// One connection of a socket source: every block of bytes it receives is queued to its source
// (CInPort::QueueBlock) for the window thread's next source poll. Made by the source's listener
// for every accepted connection; runs on the connection's own thread, and the listener, which
// the source owns and stops before it goes, joins that thread.
#pragma once

#include "foundation/socket_server.h"

namespace core {

class CSocketSource : public CSocketServer {
 protected:
  // Queues the block to the owning source; keeps the connection.
  bool OnReceive(const char* data, int length) override;
};

}  // namespace core
