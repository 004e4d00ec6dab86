// The inbox of a socket source: connection threads put, the window thread takes. And the
// listener that bounds the source's connections.
#include "core/socket_source.h"

#include <sys/resource.h>

#include <utility>

#include "core/string_ids.h"
#include "core/table_text.h"
#include "mail/smtp_svr_socket_server.h"
#include "platform/clock.h"

namespace core {

// Linear search. The caller holds mutex_, and null means Take has already erased the connection.
SocketInbox::Connection* SocketInbox::find(uint64_t id) {
  for (Connection& connection : connections_) {
    if (connection.id == id) return &connection;
  }
  return nullptr;
}

uint64_t SocketInbox::Connect() {
  std::lock_guard lock(mutex_);
  // Ids only increase, so an id is never given to a second connection of this inbox.
  const uint64_t id = nextId_++;
  connections_.push_back(Connection{id, {}, 0, false});
  ++open_;
  return id;
}

void SocketInbox::Put(uint64_t id, const char* data, size_t length) {
  if (data == nullptr || length == 0) return;
  std::unique_lock lock(mutex_);
  const auto full = [&] {
    const Connection* connection = find(id);
    // Only a connection that already has bytes queued waits. With a limit of 1000 and 900 queued,
    // a connection with nothing queued still puts 500, making 1400. Closing releases every waiter.
    return !closing_ && connection != nullptr && connection->bytes > 0 && bytes_ + length > kMaxQueuedBytes;
  };
  if (full()) {
    waited_ = true;
    room_.wait(lock, [&] { return !full(); });
  }
  // Looked up again: while the lock was released, Connect or Take may have moved or erased entries
  // of connections_.
  Connection* connection = find(id);
  if (connection == nullptr) return;
  connection->blocks.emplace_back(data, length);
  connection->bytes += length;
  bytes_ += length;
}

void SocketInbox::Disconnect(uint64_t id) {
  std::lock_guard lock(mutex_);
  // Only the first call lowers open_. The entry stays until Take has handed out its blocks and
  // reported the end.
  if (Connection* connection = find(id); connection != nullptr && !connection->ended) {
    connection->ended = true;
    --open_;
  }
}

bool SocketInbox::Take(Block& block) {
  {
    std::lock_guard lock(mutex_);
    bool took = false;
    // Round robin over the connections, one block per call. With A holding two blocks and B one,
    // successive calls give A's first, then B's, then A's second.
    for (size_t looked = 0; looked < connections_.size() && !took; ++looked) {
      if (turn_ >= connections_.size()) turn_ = 0;
      Connection& connection = connections_[turn_];
      block.connection = connection.id;
      if (!connection.blocks.empty()) {
        block.bytes = std::move(connection.blocks.front());
        block.ended = false;
        connection.blocks.pop_front();
        connection.bytes -= block.bytes.size();
        bytes_ -= block.bytes.size();
        ++turn_;
        took = true;
        continue;
      }
      // An ended connection is reported only after its blocks are drained. turn_ is not advanced,
      // since the erase moves the next connection into that index.
      if (connection.ended) {
        block.bytes.clear();
        block.ended = true;
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(turn_));
        return true;
      }
      ++turn_;
    }
    if (!took) return false;
  }
  // Sent after the lock is released, and only when a block was taken.
  room_.notify_all();  // a connection waiting for room may read on
  return true;
}

bool SocketInbox::empty() const {
  std::lock_guard lock(mutex_);
  for (const Connection& connection : connections_) {
    // An ended connection still counts, because Take has yet to report it.
    if (!connection.blocks.empty() || connection.ended) return false;
  }
  return true;
}

size_t SocketInbox::queuedBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

int SocketInbox::openConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool SocketInbox::TakeWaited() {
  std::lock_guard lock(mutex_);
  // Reports whether a Put had to wait since the last call, and resets the flag.
  return std::exchange(waited_, false);
}

void SocketInbox::SetClosing(bool closing) {
  {
    std::lock_guard lock(mutex_);
    // While closing_ is set, full() is false, so waiting Puts queue past the limit.
    closing_ = closing;
  }
  room_.notify_all();
}

// ---- The listener -----------------------------------------------------------------------------

SocketSourceListener::SocketSourceListener() {
  SetConnectionLimit(kMaxConnections);
  SetRefuseBeyondLimit(true);
  SetPeerLimit(kMaxConnectionsPerPeer);
  // Descriptors are kept back for the reserve and for every connection the SMTP server may hold.
  SetDescriptorReserve(kDescriptorReserve + kDescriptorsPerConnection * CSmtpSvrSocketServer::kMaxConnections);
  SetKeepAlive(kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveCount);
}

std::vector<std::string> SocketSourceListener::TakeRefusalNotices(const std::string& name) {
  std::vector<std::string> notices;
  const uint32_t now = platform::tickCount();
  for (size_t kind = 0; kind < kRefusalKinds; ++kind) {
    const auto why = static_cast<Refusal>(kind);
    Said& said = said_[kind];
    if (TakeRefusals(why) == 0) {
      // One notice per kind until no refusal of that kind has come for kQuietMs. The unsigned
      // subtraction stays right when the tick count wraps.
      if (said.said && now - said.lastTick >= kQuietMs) said.said = false;
      continue;
    }
    // Each further refusal restarts the quiet time, even when no notice is given.
    said.lastTick = now;
    if (std::exchange(said.said, true)) continue;
    switch (why) {
      case Refusal::kTooMany:
        notices.push_back(tableText(strings::kSocketSourceFull, name, GetConnectionLimit()));
        break;
      case Refusal::kTooManyFromPeer:
        notices.push_back(tableText(strings::kSocketPeerFull, name, GetLastRefusedPeer(), GetPeerLimit()));
        break;
      case Refusal::kShortOfDescriptors: {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // The soft limit is reported.
        notices.push_back(tableText(strings::kSocketNoDescriptors, name, static_cast<int32_t>(limit.rlim_cur)));
        break;
      }
      case Refusal::kRefusing: break;  // a socket source never refuses everyone
    }
  }
  return notices;
}

// ---- Connections ------------------------------------------------------------------------------

void CSocketSource::OnConnect() { id_ = inbox().Connect(); }

bool CSocketSource::OnReceive(const char* data, int length) {
  // Lengths of 0 or below are dropped, and the connection is always kept open.
  if (length > 0) inbox().Put(id_, data, static_cast<size_t>(length));
  return true;
}

void CSocketSource::OnDisconnect() { inbox().Disconnect(id_); }

}  // namespace core
