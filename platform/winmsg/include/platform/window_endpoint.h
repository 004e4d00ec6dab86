// The named endpoint of a program's top-level window, through which other processes find the
// window by its class or title and send it a message synchronously, as they would find and
// message a top-level window: Kestrova's single-instance check, scripted closing in tests, trace
// by window messages. No Qt here.
//
// Socket: AF_UNIX SOCK_SEQPACKET in the abstract namespace, "<$QUILLANE_NS>quillane/win/<class>".
// One connection per message. Request frame: u32 message, u64 wParam, i64 lParam (little-endian,
// packed: 20 bytes), then an optional payload; the reply is the i64 result. The owner serves it on its
// window thread; senders may be any process of the owner's user or root: the endpoint hangs up on
// others, and a sender sends nothing to a window of another user, as window messages stayed
// inside one session (both refusals are reported: platform/peer_credentials.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/peer_credentials.h"
#include "platform/unique_fd.h"

namespace platform {

// Window messages with the numbers other programs send them by.
inline constexpr uint32_t kWmActivate = 0x0006;  // bring to the front and restore
inline constexpr uint32_t kWmClose = 0x0010;     // close as the user would
inline constexpr uint32_t kWmCopyData = 0x004A;  // a block of data for the window

// Why a send brought no result.
struct SendFailure {
  enum class Kind { kNoWindow, kOtherUser, kNoAnswer };
  Kind kind = Kind::kNoWindow;
  PeerProcess owner;  // for kOtherUser: the process that holds the name
};

struct WindowMessage {
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  std::string payload;
};

class WindowEndpoint {
 public:
  using Handler = std::function<int64_t(const WindowMessage&)>;

  WindowEndpoint() = default;
  ~WindowEndpoint();
  WindowEndpoint(const WindowEndpoint&) = delete;
  WindowEndpoint& operator=(const WindowEndpoint&) = delete;

  static std::string socketName(const std::string& windowClass);

  // Takes the name for this process. False when another process holds it (or the socket cannot
  // be made); binding is atomic, so of two programs starting at once only one gets it.
  bool listen(const std::string& windowClass);
  // Gives the name up: the window is gone.
  void close();
  // Readable when a sender waits; -1 before listen.
  int fd() const { return fd_.get(); }
  // Answers every sender that waits now. A sender that does not deliver its frame within a
  // short time is dropped, so that nobody can stall the window thread.
  void serve(const Handler& handler);

  // Sends one message to the window of that class; its result, or nullopt when no such window
  // exists, it belongs to another user, or it did not answer within timeoutMs (which of these,
  // in *failure when given). Never waits longer than timeoutMs in all: a window whose queue of
  // waiting senders is full (its owner does not accept) does not answer, at once.
  static std::optional<int64_t> send(const std::string& windowClass, const WindowMessage& message, int timeoutMs,
                                     SendFailure* failure = nullptr);

 private:
  UniqueFd fd_;
  std::string name_;  // of the socket, while listening
};

}  // namespace platform
