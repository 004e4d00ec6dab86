/*
 * Turns trace traffic into writes and line attributes on the CKivoDoc, and answers the sender's
 * mask query from the app. Traffic comes in two forms: short commands with a 32-bit value through
 * OnTraceCommand, and copy-data records through OnCopyData. Texts may come in pieces, which
 * pending_ gathers until a text is whole. Every text goes through writeText, which can lay out
 * XML. channel_ and lastSent_ are shared between calls: a change of channel, or of byte direction,
 * may first end the current line. Settings are read from the app on every call, so a changed
 * option applies to the next message.
 */
#include "traceview/kivo_trace_handler.h"

#include <algorithm>

#include "platform/xml.h"
#include "traceview/kivo_app.h"
#include "traceview/kivo_doc.h"
#include "traceview/trace_bytes.h"
#include "traceview/xml_message_bag.h"

namespace {

// Texts this short cannot hold an element worth formatting.
constexpr size_t kMinXmlText = 20;

}  // namespace

KivoTraceHandler::KivoTraceHandler(CKivoDoc& document, CKivoApp& app) : document_(document), app_(app) {}

uint32_t KivoTraceHandler::OnTraceCommand(uint32_t command, uint32_t value) {
  // Commands numbered below kClear never raise the window. raiseWindow is an optional callback and
  // is skipped when unset.
  if (app_.settings().AutoOnTop && command >= trace_wire::kClear && raiseWindow) raiseWindow();
  switch (command) {
    case trace_wire::kQuery:
      // This is the only command whose answer is not 0.
      return app_.GetTraceMask();
    case trace_wire::kClear:
      document_.ResetBuffer(0);
      break;
    case trace_wire::kText:
      // Its value would be an address in the sender's memory: texts come as copy-data only.
      break;
    case trace_wire::kAttribute:
      // Going back to channel 0 ends a line begun on another channel before the sender's attribute
      // takes over.
      SetChannelColor(0);
      document_.SetLineAttribute(static_cast<int32_t>(value));
      break;
    case trace_wire::kCharacter: {
      // Only the low byte counts: a value of 0x141 writes 'A'.
      const char text[2] = {static_cast<char>(value & 0xFF), '\0'};
      document_.WriteChars(text);
      break;
    }
    case trace_wire::kReceivedByte:
    case trace_wire::kSentByte:
      SetChannelColor(kTraceSerialData);
      FormatTraceByte(command == trace_wire::kSentByte, static_cast<uint8_t>(value));
      break;
    case trace_wire::kChannel:
      SetChannelColor(value);
      break;
    default:
      break;
  }
  return 0;
}

bool KivoTraceHandler::OnCopyData(uint32_t kind, std::span<const uint8_t> data) {
  switch (kind) {
    case trace_wire::kText: {
      // A whole text in one piece with its NUL is written from the record itself.
      const bool whole = !pending_.joining() && !data.empty() && data.size() < trace_wire::kTextPiece &&
                         std::find(data.begin(), data.end(), 0) != data.end();
      // A whole record needs three things: no pieces already being joined, fewer bytes than
      // kTextPiece, and a NUL inside it. The NUL is what lets writeText hand the bytes on as a C
      // string. Anything else goes to pending_, and a text is written only when add yields one.
      if (whole) {
        writeText(reinterpret_cast<const char*>(data.data()));
      } else if (auto text = pending_.add(data)) {
        writeText(*text);
      }
      return true;
    }
    case trace_wire::kUserTraceNames: {
      // The names run up to the first NUL, or over the whole record if it has none.
      const auto nul = std::find(data.begin(), data.end(), 0);
      LoadTraceUserNames(std::string_view(reinterpret_cast<const char*>(data.data()),
                                          static_cast<size_t>(nul - data.begin())));
      return true;
    }
    case trace_wire::kReceivedBlock:
    case trace_wire::kSentBlock:
      SetChannelColor(kTraceSerialData);
      for (const uint8_t byte : data) FormatTraceByte(kind == trace_wire::kSentBlock, byte);
      return true;
    default:
      // false tells the caller the record kind was not taken.
      return false;
  }
}

void KivoTraceHandler::writeText(std::string_view text) {
  // The length that counts is the whole text's, not its last piece's.
  if (app_.settings().FormatXML && text.size() + 1 > kMinXmlText) {
    if (const auto parts = FormatXmlSpan(text)) {
      document_.WriteChars(parts->before.c_str());
      document_.WriteChars(parts->xml.c_str());
      document_.WriteChars(parts->after.c_str());
      return;
    }
  }
  // Every text handed here ends with a NUL right after its view.
  document_.WriteChars(text.data());
}

void KivoTraceHandler::SetChannelColor(uint32_t mask) {
  if (mask == channel_) return;
  // A newline is written only past column 10 with time stamps on, or past column 0 with them off,
  // so a switch at a line's start adds no blank line.
  const int column = document_.GetCurrentColumn();
  if (column > (app_.settings().ShowTimeStamps ? 10 : 0)) document_.WriteChars("\n");
  // A mask with no colour leaves the attribute as it is, but channel_ still takes the new mask.
  if (const auto color = ChannelColorOf(mask)) document_.SetLineAttribute(static_cast<int32_t>(*color));
  channel_ = mask;
}

void KivoTraceHandler::FormatTraceByte(bool sent, uint8_t byte) {
  const SerialDataOptions& options = app_.settings().serialData;
  if (sent != lastSent_) {
    lastSent_ = sent;
    // With the newLine option set, a change between received and sent bytes starts a new line
    // unless the line is still empty.
    if (options.newLine && document_.GetCurrentColumn() != 0) document_.WriteChars("\r\n");
  }
  document_.WriteChars(FormatTraceByteText(sent, byte, options).c_str());
}

void KivoTraceHandler::LoadTraceUserNames(std::string_view xml) {
  // XML that does not parse changes no name and saves nothing.
  const auto names = platform::xml::Document::parse(xml);
  if (!names) return;
  auto& traces = app_.settings().userTraces;
  // TraceUser1..kUserTraceCount fill userTraces[0..count-1]; an element that is absent keeps the
  // old name.
  for (int i = 1; i <= kUserTraceCount; ++i) {
    if (auto name = names->childText("/KIVO/TraceUser" + std::to_string(i))) traces[i - 1] = std::move(*name);
  }
  app_.SaveTraceUsers();
}

void KivoTraceHandler::OnClear() {
  // channel_ goes back to 0 after the screen is cleared, so the next channel message sets its
  // colour again.
  document_.OnClearScreen();
  SetChannelColor(0);
}
