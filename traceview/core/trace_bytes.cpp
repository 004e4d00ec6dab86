/*
 * Turns trace bytes and channels into display form. A channel takes the color of the first table
 * entry whose mask shares a bit with it. A single sent or received byte becomes a token chosen by
 * the serial-data options, and the options dialog gets a fixed sample line for the same options.
 * Sent bytes are shown in angle brackets and received ones in square brackets.
 */
#include "traceview/trace_bytes.h"

#include <cstdio>

// Indexed directly by a byte value below 32 when control names are shown.
const std::array<const char*, 32> ControlCharNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF", "VT",  "FF", "CR",  "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "EOF", "ESC", "FS", "GS", "RS", "US"};

const std::array<TraceChannelColor, 7> TraceChannelColors = {{
    {0x00000001, 0x808080},  // serial data: grey
    {0x00000002, 0xFF0000},  // modem: blue
    {0x00000010, 0xFF8080},  // modem extended: light blue
    {0x00000020, 0x800000},  // ISDN: dark blue
    {0x00000004, 0x00FF00},  // protocol states: green
    {0x00000008, 0x008000},  // protocol user: dark green
    {0xFFFF003F, 0x000000},  // the rest of bits 0 to 5 and the user traces: black
}};

// Entries are tried in table order, so the first mask sharing any bit wins; e.g. channel 0x06
// meets 0x02 before 0x04. A channel with no bit in any mask, such as 0 or 0x40, gets no color.
std::optional<uint32_t> ChannelColorOf(uint32_t channel) {
  for (const TraceChannelColor& entry : TraceChannelColors) {
    if ((entry.mask & channel) != 0) return entry.color;
  }
  return std::nullopt;
}

// For example, a received 0x41 gives "[A]" with ASCII on, "A" with brackets also hidden, and
// "[41]" with ASCII off. Bytes below 32 ignore both of these options and are always bracketed.
std::string FormatTraceByteText(bool sent, uint8_t byte, const SerialDataOptions& options) {
  const char open = sent ? '<' : '[';
  const char close = sent ? '>' : ']';
  char token[16];
  // Bytes of 127 and above take this branch too.
  if (byte >= 32) {
    if (options.hideBrackets) {
      if (options.showAscii) return std::string(1, static_cast<char>(byte));
      std::snprintf(token, sizeof token, "%02X", byte);
    } else if (options.showAscii) {
      std::snprintf(token, sizeof token, "%c%c%c", open, byte, close);
    } else {
      std::snprintf(token, sizeof token, "%c%02X%c", open, byte, close);
    }
  } else if (options.showCtrlChar) {
    std::snprintf(token, sizeof token, "%c%s%c", open, ControlCharNames[byte], close);
  } else {
    std::snprintf(token, sizeof token, "%c%02X%c", open, byte, close);
  }
  return token;
}

std::string SerialDataExample(const SerialDataOptions& options) {
  // The dialog only offers "hide brackets" together with "show ASCII".
  static const char* const kExamples[2][2][2] = {
      // [ascii][hide][ctrl]
      {{"<41><54><20><45><31><20><56><31><20><51><30><0D>\r\n[0D][0A][4F][4B][0D][0A]",
        "<41><54><20><45><31><20><56><31><20><51><30><CR>\r\n[CR][LF][4F][4B][CR][LF]"},
       {"<41><54><20><45><31><20><56><31><20><51><30><0D>\r\n[0D][0A][4F][4B][0D][0A]",
        "<41><54><20><45><31><20><56><31><20><51><30><CR>\r\n[CR][LF][4F][4B][CR][LF]"}},
      {{"<A><T>< ><E><1>< ><V><1>< ><Q><0<0D>\r\n[0D][0A][O][K][0D][0A]",
        "<A><T>< ><E><1>< ><V><1>< ><Q><0<CR>\r\n[CR][LF][O][K][CR][LF]"},
       {"AT E1 V1 Q0<0D>\r\n[0D][0A]OK[0D][0A]", "AT E1 V1 Q0<CR>\r\n[CR][LF]OK[CR][LF]"}},
  };
  // Each bool indexes as 0 or 1, and hide counts only together with ASCII, so the second row under
  // ASCII off is never chosen.
  std::string example = kExamples[options.showAscii][options.showAscii && options.hideBrackets][options.showCtrlChar];
  // Every example holds exactly one "\r\n", so find always succeeds here.
  if (!options.newLine) example.erase(example.find("\r\n"), 2);
  return example;
}
