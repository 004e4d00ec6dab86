// The listening end of the thread-per-socket servers: one socket on a port and one thread that
// accepts TCP connections (one handler thread each, see socket_server.h) or receives UDP
// datagrams.
//
// The listener owns its connections: Stop and the destructor close the listening socket, then
// close every connection that is still open and join its thread, so no connection thread ever
// touches a listener or handler that is gone. Connections that end by themselves are joined and
// freed by the listener thread soon after.
//
// A peer must not take what others need: the listener can limit the connections open at once,
// in total and from one address; it turns a connection away while the process has fewer than
// its descriptor reserve (kDescriptorReserve unless the owner asks for more) left below its
// limit, so that its other parts (files, ports, the event loop, other listeners) still get
// theirs; and when the process has run out of descriptors (EMFILE) it waits, longer each time up
// to a second, instead of trying again at once, and accepts again as soon as a connection has
// ended or the time is up. Every connection turned away (and every accept that found no
// descriptor) is counted by its reason, for the owner to report.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "foundation/socket_server.h"
#include "platform/unique_fd.h"

// Owned by its creator (a socket source or the SMTP server), which calls Create and Stop on its
// own thread. The listener thread runs the loops; OnReceiveFrom runs there. A subclass that
// overrides OnReceiveFrom calls Stop in its own destructor, before its part is gone.
class CSocketListener {
 public:
  static constexpr int kTcp = 6;
  static constexpr int kUdp = 17;
  // The longest wait after accept found no descriptor free.
  static constexpr int kMaxBackOffMs = 1000;
  // Descriptors below the process's limit that connections leave to the rest of the process.
  static constexpr int kDescriptorReserve = 64;
  // What one open connection costs: its socket and the event that wakes its thread.
  static constexpr int kDescriptorsPerConnection = 2;

  // Why a connection is turned away. kShortOfDescriptors: fewer than the reserve are left, or
  // none at all (the connection then waits in the kernel's queue until one is free).
  enum class Refusal { kRefusing, kTooMany, kTooManyFromPeer, kShortOfDescriptors };
  static constexpr size_t kRefusalKinds = 4;

  CSocketListener();
  virtual ~CSocketListener();
  CSocketListener(const CSocketListener&) = delete;
  CSocketListener& operator=(const CSocketListener&) = delete;

  // Creates the socket (TCP or UDP by the stored protocol), binds it with SO_REUSEADDR to every
  // local address on port and starts the listener thread. False when the socket cannot be
  // created, the port is in use or cannot be bound, or the thread does not start; the socket is
  // then closed again. Port 0 takes a free port (GetLocalPort tells which).
  bool Create(int port, HandlerClass handlerClass, void* userData);

  // Closes the listening socket, ends the listener thread, then closes the connections that are
  // still open and waits for their threads. Harmless when nothing runs; may run again.
  void Stop();

  // A datagram of at most 4096 bytes (longer ones are cut), NUL behind it; on the listener
  // thread. The result is not used.
  virtual bool OnReceiveFrom(const std::string& address, int port, const char* data, int length);

  void SetProtocol(int protocol) { protocol_ = protocol; }
  bool IsTcp() const { return protocol_ == kTcp; }
  bool IsRefusing() const { return refuse_ != 0; }
  // True unless the socket is closed and no connection is active.
  bool IsRunning() const;
  int GetActiveCount() const { return activeCount_.load(); }
  // The bound port in host order; 0 when no socket is open.
  int GetLocalPort() const;
  // Connections open now (a connection stops counting when its socket closes, a little before
  // its thread ends).
  int32_t GetOpenCount() const;
  int32_t GetConnectionLimit() const { return limit_; }
  int32_t GetPeerLimit() const { return peerLimit_; }
  // The connections turned away for the reason since the last call (any thread), and the
  // address (dotted) of the last one turned away for its address's limit.
  uint32_t TakeRefusals(Refusal why);
  std::string GetLastRefusedPeer() const;

 protected:
  // With a limit, no further connection is accepted while that many are open; they wait in the
  // kernel's queue (unless SetRefuseBeyondLimit).
  void SetConnectionLimit(int32_t limit) { limit_ = limit; }
  // Connections beyond the limit are accepted, sent RefusalReply and closed at once, rather than
  // left waiting without a word: for protocols whose clients wait for a greeting and know to come
  // back later.
  void SetRefuseBeyondLimit(bool refuse) { refuseBeyondLimit_ = refuse; }
  // At most this many connections open at once from one address (-1, the default: no limit);
  // one more is sent RefusalReply and closed, so that one peer cannot take every place.
  void SetPeerLimit(int32_t limit) { peerLimit_ = limit; }
  // When set, every incoming connection is closed at once (after RefusalReply) and no handler
  // starts.
  void SetRefuse(bool refuse) { refuse_ = refuse ? 1 : 0; }
  // Connections are turned away while fewer than this many descriptors are left below the
  // process's limit (kDescriptorReserve by default): a listener whose peers may be many leaves
  // room for the others.
  void SetDescriptorReserve(int reserve) { descriptorReserve_ = reserve; }
  // TCP keepalive on every accepted connection: the first probe after idleS seconds without
  // traffic, then one every intervalS seconds; a peer that answers count probes in a row no
  // more is gone, and its connection ends. A live peer's kernel answers every probe, however
  // long the peer itself says nothing. 0 (the default): no keepalive.
  void SetKeepAlive(int idleS, int intervalS, int count);
  // What a connection that is turned away is sent before it closes; on the listener thread. The
  // base sends nothing. A subclass that overrides it calls Stop in its own destructor.
  virtual std::string RefusalReply(Refusal why) const;

 private:
  friend class CSocketServer;

  void ThreadProc();
  void AcceptLoop();
  void ReceiveFromLoop();
  void acceptOne();
  void receiveOne();
  // Waits until the listening socket is readable or the listener is woken; false to end.
  bool waitForEvent(int timeoutMs, bool& readable);
  void waitBelowLimit();
  // accept found no descriptor (or no memory): waits before the next try, longer each time.
  void backOff();
  bool shortOfDescriptors(int accepted) const;
  void keepAlive(int connection) const;
  void countRefusal(Refusal why, uint32_t address = 0);
  // Takes a place for a connection from address (network order); false with the reason when
  // the limits leave none.
  bool takePlace(uint32_t address, Refusal& why);
  void releasePlace(uint32_t address);
  void turnAway(int connection, Refusal why, uint32_t address);
  // Called by a connection's thread as its last act.
  void connectionEnded();
  void reapFinished();
  void closeListeningSocket();

  int32_t limit_ = -1;
  bool refuseBeyondLimit_ = false;
  int32_t peerLimit_ = -1;
  int descriptorReserve_ = kDescriptorReserve;
  int keepAliveIdleS_ = 0;
  int keepAliveIntervalS_ = 0;
  int keepAliveCount_ = 0;
  std::array<std::atomic<uint32_t>, kRefusalKinds> refused_{};
  std::atomic<uint32_t> lastRefusedPeer_{0};  // IPv4, network order
  int backOffMs_ = 0;                  // the listener thread only
  mutable std::mutex placesMutex_;     // guards open_ and openByPeer_
  int32_t open_ = 0;
  std::unordered_map<uint32_t, int32_t> openByPeer_;
  std::atomic<int32_t> activeCount_{0};
  std::atomic<int> socket_{-1};        // the listening socket; owned, closed by closeListeningSocket
  platform::UniqueFd wake_;            // eventfd: stop, or a connection has ended
  HandlerClass handlerClass_;
  void* userData_ = nullptr;
  int protocol_ = kTcp;
  uint8_t refuse_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex stopMutex_;               // one Stop at a time
  std::thread thread_;
  std::mutex connectionsMutex_;        // guards connections_
  std::list<std::unique_ptr<CSocketServer>> connections_;
};
