#include "isdnctl/trace_window.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/copy_data.h"
#include "platform/window_endpoint.h"

namespace quandel {
namespace {

constexpr uint32_t kCommandQuery = 2;
constexpr uint32_t kCommandChar = 6;
constexpr uint32_t kCommandReceivedByte = 7;
constexpr uint32_t kCommandSentByte = 8;
constexpr uint32_t kCommandLevel = 9;
constexpr uint32_t kCopyDataText = 4;

// The viewer window found by the last query. Process-wide, as the window handle it stands for;
// touched on the control's window thread only.
bool viewerKnown = false;

std::optional<int64_t> sendToViewer(const platform::WindowMessage& message) {
  const auto result = platform::WindowEndpoint::send(kTraceWindowTitle, message, kTraceWindowTimeoutMs);
  // A viewer that went away or hangs is not asked again before the next query looks for it.
  if (!result) viewerKnown = false;
  return result;
}

std::optional<int64_t> sendCommand(uint32_t command, int64_t value) {
  platform::WindowMessage message;
  message.message = kTraceWindowMessage;
  message.wParam = command;
  message.lParam = value;
  return sendToViewer(message);
}

}  // namespace

uint32_t TraceWindowQuery() {
  viewerKnown = true;
  const auto mask = sendCommand(kCommandQuery, 0);
  return mask ? static_cast<uint32_t>(*mask) : 0;
}

void TraceWindowText(std::string_view text) {
  if (!viewerKnown) return;
  std::string block(text);
  block.push_back('\0');
  const auto handled = sendToViewer(platform::copyDataMessage(0, kCopyDataText, block));
  if (!handled || *handled != 0) return;
  for (const char c : text) {
    if (!viewerKnown) return;
    sendCommand(kCommandChar, static_cast<uint8_t>(c));
  }
}

void TraceWindowPrintf(const char* format, ...) {
  if (!viewerKnown) return;
  char buffer[kTraceWindowPrintfLimit];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) return;
  TraceWindowText(buffer);
}

void TraceWindowByte(bool sent, uint8_t byte) {
  if (!viewerKnown) return;
  sendCommand(sent ? kCommandSentByte : kCommandReceivedByte, byte);
}

void TraceWindowLevel(uint32_t value) {
  if (!viewerKnown) return;
  sendCommand(kCommandLevel, value);
}

}  // namespace quandel
