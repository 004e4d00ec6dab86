/*
 * Encodes and decodes the local-server messages and moves them whole over a connected socket.
 * Writer appends fields in host order. Reader consumes them from a view and empties itself on the
 * first short read. receiveMessage waits with poll and sizes its buffer exactly from a peek.
 * Receiver reads without waiting into one fixed buffer and reports a peer that closed with
 * requests unread.
 */
#include "com_wire.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace platform::com_wire {

// Sixteen bytes: data1 through u32, then data2 and data3 raw, then data4. Reader::guid takes them
// in the same order.
void Writer::guid(const Guid& id) {
  u32(id.data1);
  raw(&id.data2, sizeof id.data2);
  raw(&id.data3, sizeof id.data3);
  raw(id.data4.data(), id.data4.size());
}

void Writer::variant(const Variant& value) {
  // The type byte comes first so Reader::variant knows how many bytes follow; Empty has none.
  byte(static_cast<uint8_t>(value.type()));
  switch (value.type()) {
    case Variant::Type::Empty:
      break;
    case Variant::Type::Int:
      i32(value.intValue());
      break;
    case Variant::Type::Real: {
      const double real = value.realValue();
      raw(&real, sizeof real);
      break;
    }
    case Variant::Type::Bool:
      byte(value.boolValue() ? 1 : 0);
      break;
    case Variant::Type::Text:
      // Length-prefixed: "hi" is the type byte, a four-byte 2, then 'h' 'i'.
      u32(static_cast<uint32_t>(value.text().size()));
      raw(value.text().data(), value.text().size());
      break;
  }
}

bool Reader::take(void* data, size_t size) {
  if (in_.size() < size) {
    // Emptying the view is what keeps every later read failing, so a caller can check just the
    // final result.
    in_ = {};
    return false;
  }
  std::memcpy(data, in_.data(), size);
  in_.remove_prefix(size);
  return true;
}

std::optional<uint8_t> Reader::byte() {
  uint8_t value = 0;
  return take(&value, sizeof value) ? std::optional(value) : std::nullopt;
}

std::optional<int32_t> Reader::i32() {
  int32_t value = 0;
  return take(&value, sizeof value) ? std::optional(value) : std::nullopt;
}

std::optional<uint32_t> Reader::u32() {
  uint32_t value = 0;
  return take(&value, sizeof value) ? std::optional(value) : std::nullopt;
}

std::optional<Guid> Reader::guid() {
  Guid id;
  if (!take(&id.data1, sizeof id.data1) || !take(&id.data2, sizeof id.data2) || !take(&id.data3, sizeof id.data3) ||
      !take(id.data4.data(), id.data4.size()))
    return std::nullopt;
  return id;
}

bool Reader::variant(Variant& out) {
  const auto type = byte();
  if (!type) return false;
  // A type byte outside the enum matches no case and reaches the false at the end.
  switch (static_cast<Variant::Type>(*type)) {
    case Variant::Type::Empty:
      out = Variant();
      return true;
    case Variant::Type::Int: {
      int32_t value = 0;
      if (!take(&value, sizeof value)) return false;
      out = Variant(value);
      return true;
    }
    case Variant::Type::Real: {
      double value = 0;
      if (!take(&value, sizeof value)) return false;
      out = Variant(value);
      return true;
    }
    case Variant::Type::Bool: {
      uint8_t value = 0;
      if (!take(&value, sizeof value)) return false;
      out = Variant(value != 0);
      return true;
    }
    case Variant::Type::Text: {
      const auto size = u32();
      // The claimed length is checked against the bytes left before copying, so a size larger than
      // the message fails.
      if (!size || *size > in_.size()) return false;
      out = Variant(std::string(in_.substr(0, *size)));
      in_.remove_prefix(*size);
      return true;
    }
  }
  return false;
}

HRESULT receiveMessage(int fd, int timeoutMs, std::string& message) {
  pollfd pfd{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  // poll returns 0 when the timeout passed; a negative timeout waits without limit.
  if (ready == 0) return RPC_E_TIMEOUT;
  if (ready < 0) return RPC_E_DISCONNECTED;
  // Ask for the size first, so that a message is never cut.
  ssize_t size;
  char probe;
  do {
    // MSG_PEEK with MSG_TRUNC reports the full length of the next message without consuming it,
    // even into a one-byte buffer.
    size = ::recv(fd, &probe, 1, MSG_PEEK | MSG_TRUNC);
  } while (size < 0 && errno == EINTR);
  // A size of 0 means the peer closed; a message over kMaxMessage ends the connection without
  // being read.
  if (size <= 0 || static_cast<size_t>(size) > kMaxMessage) return RPC_E_DISCONNECTED;
  message.resize(static_cast<size_t>(size));
  ssize_t n;
  do {
    n = ::recv(fd, message.data(), message.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != size) return RPC_E_DISCONNECTED;
  return S_OK;
}

bool sendMessage(int fd, std::string_view message) {
  for (;;) {
    // MSG_NOSIGNAL makes sending to a closed peer fail with an error instead of raising SIGPIPE; a
    // partial send also returns false.
    const ssize_t n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n) == message.size();
    if (errno != EINTR) return false;
  }
}

std::string callOnceRequest(const Guid& clsid, const Guid& iid, int32_t dispid, std::span<const Variant> args) {
  Writer request;
  request.byte(kCallOnce);
  request.guid(clsid);
  request.guid(iid);
  request.i32(dispid);
  request.u32(static_cast<uint32_t>(args.size()));
  for (const auto& arg : args) request.variant(arg);
  return request.bytes();
}

// Not zeroed: the pages are only touched as far as messages reach.
Receiver::Receiver() : buffer_(new char[kMaxMessage + 1]) {}

HRESULT Receiver::receive(int fd, std::string_view& message, bool* reset) {
  for (;;) {
    // Asking for one byte more than kMaxMessage lets an oversized message show as n > kMaxMessage
    // instead of seeming to fit exactly; MSG_DONTWAIT turns an empty queue into EAGAIN.
    const ssize_t n = ::recv(fd, buffer_.get(), kMaxMessage + 1, MSG_DONTWAIT);
    if (n > 0 && static_cast<size_t>(n) <= kMaxMessage) {
      // The view points into buffer_, so the next receive overwrites it.
      message = std::string_view(buffer_.get(), static_cast<size_t>(n));
      return S_OK;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return RPC_E_TIMEOUT;
    // Without reset, ECONNRESET falls through to RPC_E_DISCONNECTED like any other error.
    if (n < 0 && errno == ECONNRESET && reset != nullptr) {
      *reset = true;  // reported once: what the peer sent before it closed follows
      continue;
    }
    // Only checked while *reset is false, so a reset already reported is not looked up again.
    if (n == 0 && reset != nullptr && !*reset) {
      // The system marks the connection ended before it records that requests of ours were
      // left unread: a receive between the two sees only the end (a thread that looks for a
      // reply again and again meets that). The record is there a moment later.
      int error = 0;
      socklen_t size = sizeof error;
      // Reading SO_ERROR also clears the pending error, so the reset is recorded once.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == ECONNRESET) *reset = true;
    }
    // Reached for end of stream, an oversized message, or any other socket error.
    return RPC_E_DISCONNECTED;
  }
}

}  // namespace platform::com_wire
