// What the trace view does with every trace message, without its window: commands (clear,
// attribute, character, data byte, channel), texts joined from their pieces and shown with
// their XML formatted, user-trace names, and data blocks shown byte by byte as readable tokens
// in the colour of their channel. The view hands each message here on the window thread (the
// pipe readers through WindowThreadBridge, other programs through the window endpoint).
// Owned by the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "traceview/trace_pipe_server.h"
#include "traceview/trace_window.h"

class CKivoApp;
class CKivoDoc;

class KivoTraceHandler : public TraceWindow {
 public:
  KivoTraceHandler(CKivoDoc& document, CKivoApp& app);

  // The command of a window message or pipe record; the trace mask for command 2, else 0.
  uint32_t traceCommand(uint32_t command, uint32_t value) override { return OnTraceCommand(command, value); }
  bool copyData(uint32_t kind, std::span<const uint8_t> data) override { return OnCopyData(kind, data); }

  uint32_t OnTraceCommand(uint32_t command, uint32_t value);
  // kind 4 text (a piece; data with its NUL), 10 user-trace names, 11/12 received/sent block.
  // False for any other kind.
  bool OnCopyData(uint32_t kind, std::span<const uint8_t> data);

  // A new channel starts a new line (when the line holds more than its time stamp) and takes
  // the channel's colour; the same channel again does nothing.
  void SetChannelColor(uint32_t mask);
  // One data byte as its token; a change of direction starts a new line when "NewLine" is on.
  void FormatTraceByte(bool sent, uint8_t byte);
  // Renames the user traces from "<KIVO><TraceUser1>name</TraceUser1>...</KIVO>"; a text that
  // does not parse changes nothing.
  void LoadTraceUserNames(std::string_view xml);
  // "Clear Screen".
  void OnClear();

  uint32_t channelMask() const { return channel_; }

  // Brings the main window up ("Automatic On Top").
  std::function<void()> raiseWindow;

 private:
  void writeText(std::string_view text);

  CKivoDoc& document_;
  CKivoApp& app_;
  uint32_t channel_ = 0;
  bool lastSent_ = true;
  TraceTextJoiner pending_;
};
