// How the trace viewer shows data bytes and channels: the readable token of each received or
// sent byte ("[CR]", "<41>", "A"), the colour of each trace channel, and the example line of the
// serial-data settings. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Names of the control characters 0 to 31 (26 is "EOF", 9 is "TAB").
extern const std::array<const char*, 32> ControlCharNames;

struct TraceChannelColor {
  uint32_t mask;
  uint32_t color;  // 0x00BBGGRR
};
// Searched in order: the first entry whose mask shares a bit with a channel gives its colour.
extern const std::array<TraceChannelColor, 7> TraceChannelColors;

// The colour of a channel; nullopt when no entry matches (0, or only bits 6 to 15).
std::optional<uint32_t> ChannelColorOf(uint32_t channel);

// The four serial-data settings.
struct SerialDataOptions {
  bool showAscii = true;     // printable bytes as characters
  bool hideBrackets = true;  // printable bytes without brackets (only with showAscii)
  bool showCtrlChar = true;  // control bytes by name
  bool newLine = true;       // a new line when the direction changes
  bool operator==(const SerialDataOptions&) const = default;
};

// The token of one byte: sent bytes in "<>", received bytes in "[]". Printable bytes (32 and
// above) follow showAscii and hideBrackets; control bytes follow showCtrlChar only.
std::string FormatTraceByteText(bool sent, uint8_t byte, const SerialDataOptions& options);

// The example the serial-data dialog shows for the options: a modem command sent and its reply
// received, with CR LF between the two when newLine is on.
std::string SerialDataExample(const SerialDataOptions& options);
