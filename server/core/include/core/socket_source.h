// A socket source's connections and what they hand to the window thread.
//
// CSocketSource is one connection: made by the source's listener for every accepted client, it
// runs on the connection's own thread and puts every block it receives into the source's
// SocketInbox. The inbox keeps each connection's blocks apart, so that each client has a line
// of its own, and hands them to the window thread in turn, one block of each client that has
// any, so that a flooding client does not hold a quiet one back. It holds a bounded amount:
// when it is full, a connection that already has blocks waiting waits before it reads on, and
// TCP slows its client down; nothing is dropped.
//
// The inbox is shared by the source that owns the listener and the listener's connections
// (whose user data it is), so that a reload can hand a running listener with its clients to
// the new source of the same port. The listener, and with it every connection thread, ends
// before the last owner lets the inbox go.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/socket_listener.h"
#include "foundation/socket_server.h"

namespace core {

class SocketInbox {
 public:
  // Bytes the inbox holds at most, but for one block of each connection that has none waiting.
  static constexpr size_t kMaxQueuedBytes = 1024 * 1024;

  // What the window thread takes: a block of one connection, or (ended) the news that the
  // connection has closed after its last block.
  struct Block {
    uint64_t connection = 0;
    std::string bytes;
    bool ended = false;
  };

  // ---- Connection threads ----

  // A new connection; its number for the calls below.
  uint64_t Connect();
  // Queues the connection's block. While the inbox is full and this connection has blocks
  // waiting, waits until the window thread has taken some (or the inbox closes).
  void Put(uint64_t connection, const char* data, size_t length);
  void Disconnect(uint64_t connection);

  // ---- Window thread ----

  // The next block in turn: each connection with something waiting gives its oldest, then the
  // next connection; a connection that has closed gives, after its last block, one with ended
  // set and is forgotten. False when nothing waits.
  bool Take(Block& block);
  bool empty() const;
  size_t queuedBytes() const;
  // Connections that are open now.
  int openConnections() const;
  // Whether a connection had to wait for room since the last call.
  bool TakeWaited();
  // While closing, Put does not wait: the listener is about to close its connections and join
  // their threads.
  void SetClosing(bool closing);

 private:
  struct Connection {
    uint64_t id = 0;
    std::deque<std::string> blocks;
    size_t bytes = 0;
    bool ended = false;
  };
  Connection* find(uint64_t id);

  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::vector<Connection> connections_;  // in the order they came
  size_t turn_ = 0;                      // the connection whose turn is next
  size_t bytes_ = 0;
  uint64_t nextId_ = 1;
  int open_ = 0;
  bool closing_ = false;
  bool waited_ = false;
};

// The listener of a socket source. A device may keep its connection for days and say nothing,
// so a connection has no idle time-out; TCP keepalive ends the connections of peers that have
// gone instead (a device that rebooted leaves one half open). The places are bounded, in total,
// per address, and by the descriptors left to the rest of the program, whose reserve holds the
// SMTP server's full number of connections: idle clients of one source cannot starve the
// others. A connection beyond them is closed at once, and the log says once why.
// Owned by its source on the window thread, which also takes the notices; the accepting runs on
// the listener's thread.
class SocketSourceListener : public CSocketListener {
 public:
  static constexpr int32_t kMaxConnections = 256;
  static constexpr int32_t kMaxConnectionsPerPeer = 16;
  // A peer silent for a minute is probed every 10 s; six probes unanswered end its connection.
  static constexpr int kKeepAliveIdleS = 60;
  static constexpr int kKeepAliveIntervalS = 10;
  static constexpr int kKeepAliveCount = 6;
  // A reason is said again once no connection was turned away for it for this long.
  static constexpr uint32_t kQuietMs = 60000;

  SocketSourceListener();

  // The red lines for the source named name (window thread): one for each reason connections
  // were turned away for since the last call, unless it was said already and connections were
  // turned away for it within kQuietMs since.
  std::vector<std::string> TakeRefusalNotices(const std::string& name);

 private:
  struct Said {
    bool said = false;
    uint32_t lastTick = 0;  // the last call that found refusals of the reason
  };
  std::array<Said, kRefusalKinds> said_{};
};

class CSocketSource : public CSocketServer {
 protected:
  void OnConnect() override;
  // Puts the block into the source's inbox, waiting while it is full; keeps the connection.
  bool OnReceive(const char* data, int length) override;
  void OnDisconnect() override;

 private:
  SocketInbox& inbox() const { return *static_cast<SocketInbox*>(GetUserData()); }

  uint64_t id_ = 0;
};

}  // namespace core
