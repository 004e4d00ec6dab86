// Thread-per-socket TCP servers: CSocketServer serves one accepted connection on a thread of its
// own and hands what arrives to virtual notifications that a subclass overrides to speak a
// protocol. CSocketListener (socket_listener.h) accepts the connections and creates one handler
// per connection from the handler class its owner names.
//
// The loops wait with poll() on the socket and on an eventfd, so that a thread that must stop is
// woken at once; every send uses MSG_NOSIGNAL, so a vanished peer never raises SIGPIPE.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

class CSocketListener;
class CSocketServer;

// The handler class of a listener: makes one new handler object for each accepted connection.
using HandlerClass = std::function<std::unique_ptr<CSocketServer>()>;

// The handler class of T, a subclass of CSocketServer that can be built without arguments.
template <class T>
HandlerClass HandlerClassOf() {
  return [] { return std::unique_ptr<CSocketServer>(std::make_unique<T>()); };
}

// Shuts the socket down in both directions, waits at most 500 ms for the peer's close, throws
// away for at most 500 ms what is still waiting, and closes it. The variable is invalid before
// anything else happens, so that every loop that tests it stops. False when the shutdown or the
// close fails (the descriptor is closed all the same).
bool CloseSocketGracefully(platform::UniqueFd& socket);

// One connection. Its notifications run on the connection's own thread, started by Attach; the
// object is owned by the listener that accepted the connection (or by whoever attached it), which
// joins the thread before it destroys the object. Close may be called from any thread.
class CSocketServer {
 public:
  CSocketServer();
  virtual ~CSocketServer();
  CSocketServer(const CSocketServer&) = delete;
  CSocketServer& operator=(const CSocketServer&) = delete;

  // Takes the connected socket and starts the connection's thread. False (and the socket is
  // closed) for an invalid socket or when the thread cannot start.
  bool Attach(platform::UniqueFd socket, CSocketListener* listener, void* userData);

  // Sends the text's bytes, waiting while the peer's window is full; a send cut short by Close
  // or a failure after some bytes counts as success. False when the connection is closed or
  // nothing could be sent.
  bool Send(const std::string& text);

  // Closes the connection and wakes its loop. From another thread it waits at most 1000 ms for
  // the loop to end; on the connection's own thread it does not wait, and the loop ends when the
  // current notification returns. Always true.
  bool Close();

  // The peer's dotted IPv4 address and host-order port; false when closed or not IPv4.
  bool GetPeerAddress(std::string& address, int& port) const;

  bool IsConnected() const;
  void* GetUserData() const { return userData_; }
  CSocketListener* GetListener() const { return listener_; }

  // Closes the connection and joins its thread (not when called on that thread): what an owner
  // does before it destroys a handler, so that no notification runs on a half-destroyed object.
  void CloseAndJoin();
  // True once the connection's thread has left its loop and called OnDisconnect.
  bool IsFinished() const { return finished_.load(std::memory_order_acquire); }

  // The most one notification is handed at a time: a peer that floods costs this much memory
  // per read, not whatever the kernel has queued.
  static constexpr int kMaxReadLength = 64 * 1024;

 protected:
  // Notifications, all on the connection's thread.
  virtual void OnConnect() {}
  virtual void OnDisconnect() {}
  // data holds length received bytes and a NUL behind them. The base turns them into a text
  // (up to the first NUL) for OnReceiveText; false when the connection is closed.
  virtual bool OnReceive(const char* data, int length);
  virtual bool OnReceiveText(const std::string& text);

  // The idle time-out, on the connection's thread: once ms have passed (by the tick source)
  // since this call or the last RestartIdleTimer, OnIdleTimeout runs. 0 (the default): none.
  void SetIdleTimeout(uint32_t ms);
  void RestartIdleTimer();
  // The time-out has passed; its timer has been restarted. The base closes the connection.
  virtual void OnIdleTimeout() { Close(); }

 private:
  friend class CSocketListener;

  void ReceiveLoop();
  // How long the loop may wait for the peer: -1 without an idle time-out.
  int waitSlice();
  // Reads what is waiting; false when the peer has closed or the socket failed.
  bool readWaiting();
  void closeSocket();
  // Gives the connection's place back to the listener's limits, once: before the peer can see
  // the close, so that a client that connects again at once finds its place free.
  void releasePlace();
  void finish();
  bool onOwnThread() const;

  CSocketListener* listener_ = nullptr;
  void* userData_ = nullptr;
  uint32_t peerAddress_ = 0;          // IPv4, network order: the listener counts places by it
  std::atomic<bool> holdsPlace_{false};
  uint32_t idleTimeoutMs_ = 0;        // the connection's thread only
  uint32_t idleDeadline_ = 0;
  mutable std::mutex socketMutex_;   // guards socket_ between the loop, Send and Close
  platform::UniqueFd socket_;
  platform::UniqueFd wake_;          // eventfd: another thread asks the loop to stop
  std::atomic<bool> attached_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::thread::id> threadId_{};
  std::mutex finishMutex_;
  std::condition_variable finishedChanged_;
  std::thread thread_;
};
