// The messages between a local-server proxy and the server, one SOCK_SEQPACKET message each:
//   request 'C' guid        create an object of the class      reply: i32 hr
//   request 'Q' guid        query an interface                 reply: i32 hr
//   request 'I' i32 dispid, u32 count, count variants         reply: i32 hr, variant result
//   request 'R'             release the object                 no reply
//   request 'N' guid guid   create an object of the class with the interface: without it
//                           the object is released at once    reply: i32 hr
//   request 'X' guid guid i32 dispid, u32 count, count variants
//                           create an object of the class with the interface, call it and
//                           release it, the connection's own object untouched
//                                                              reply: i32 hr, variant result
//                           (a failed creation or query is the hr, and nothing is called)
// A connection serves one object at a time; after 'R' the client may keep the connection for
// the next object's 'C' (a client that makes an object per call saves a connect each time).
// A client may send requests without waiting for the replies to those before (pipelining): the
// server reads and answers them one after another, in order.
// A variant is a type byte (Variant::Type) followed by 4 bytes (Int), 8 bytes (Real), 1 byte
// (Bool) or a u32 length and the bytes (Text). Integers in host order: both ends run on one
// machine.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

#include "platform/named_object.h"

namespace platform::com_wire {

inline constexpr char kCreate = 'C';
inline constexpr char kQuery = 'Q';
inline constexpr char kInvoke = 'I';
inline constexpr char kRelease = 'R';
inline constexpr char kCreateWith = 'N';
inline constexpr char kCallOnce = 'X';
// Largest message either end accepts; a larger one ends the connection.
inline constexpr size_t kMaxMessage = 1 << 20;

class Writer {
 public:
  void byte(uint8_t value) { out_.push_back(static_cast<char>(value)); }
  void i32(int32_t value) { raw(&value, sizeof value); }
  void u32(uint32_t value) { raw(&value, sizeof value); }
  void guid(const Guid& id);
  void variant(const Variant& value);
  const std::string& bytes() const { return out_; }

 private:
  void raw(const void* data, size_t size) { out_.append(static_cast<const char*>(data), size); }
  std::string out_;
};

// Reads a received message; every read fails (nullopt, and the reader stays failed) past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : in_(bytes) {}
  std::optional<uint8_t> byte();
  std::optional<int32_t> i32();
  std::optional<uint32_t> u32();
  std::optional<Guid> guid();
  // False (out unchanged) for a malformed value.
  bool variant(Variant& out);
  bool atEnd() const { return in_.empty(); }

 private:
  bool take(void* data, size_t size);
  std::string_view in_;
};

// One whole message from a connected socket, waiting at most timeoutMs (< 0: no limit).
// S_OK with the message; RPC_E_TIMEOUT; RPC_E_DISCONNECTED when the peer closed or the message
// was too large.
HRESULT receiveMessage(int fd, int timeoutMs, std::string& message);
bool sendMessage(int fd, std::string_view message);

// The request of a call to an object made for it alone ('X').
std::string callOnceRequest(const Guid& clsid, const Guid& iid, int32_t dispid, std::span<const Variant> args);

// Receives whole messages without waiting, with one system call each, into a buffer of its own
// (the largest message accepted, taken from the system only as far as messages fill it). Owned
// by one thread.
class Receiver {
 public:
  Receiver();
  // S_OK with the message (valid until the next call); RPC_E_TIMEOUT when none waits;
  // RPC_E_DISCONNECTED when the peer closed, the message was too large or the socket failed.
  // *reset (when given) is set when the peer closed with requests of ours unread (ECONNRESET,
  // which the system reports once, ahead of the messages still queued): those never ran.
  HRESULT receive(int fd, std::string_view& message, bool* reset = nullptr);

 private:
  std::unique_ptr<char[]> buffer_;
};


}  // namespace platform::com_wire
