// A block of data for a window (WM_COPYDATA) as it travels over a window endpoint: the copy-data
// record {dwData, cbData, lpData} becomes lParam = dwData and the payload = the cbData bytes of
// lpData; wParam stays the sender's window handle (0 when the sender has no window).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_endpoint.h"

namespace platform {

// The first message number free for a program's own window messages.
inline constexpr uint32_t kWmUser = 0x0400;

struct CopyData {
  uint32_t dwData = 0;
  std::string bytes;  // cbData bytes, a terminating NUL included when the sender counts it
};

inline WindowMessage copyDataMessage(uint64_t senderWindow, uint32_t dwData, std::string_view bytes) {
  WindowMessage message;
  message.message = kWmCopyData;
  message.wParam = senderWindow;
  message.lParam = dwData;
  message.payload.assign(bytes.data(), bytes.size());
  return message;
}

// The copy-data record a message carries; nullopt for any other message or a dwData that does
// not fit 32 bits.
inline std::optional<CopyData> copyDataOf(const WindowMessage& message) {
  if (message.message != kWmCopyData || message.lParam < 0 || message.lParam > 0xFFFFFFFFLL) return std::nullopt;
  return CopyData{static_cast<uint32_t>(message.lParam), message.payload};
}

}  // namespace platform
