// Line assembly of byte-stream sources: from bytes to completed lines.
#include <algorithm>

#include "commlib/timer.h"
#include "core/in_port.h"
#include "core/out_port.h"
#include "foundation/text_utils.h"
#include "in_port_texts.h"
#include "platform/text.h"
#include "commlib/timer_token.h"

namespace core {
namespace {


constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kFf = 12;
constexpr uint8_t kEsc = 27;

bool isLineBreak(uint8_t c) { return c == kCr || c == kLf || c == kFf; }

bool endsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && std::string_view(text).substr(text.size() - end.size()) == end;
}

// Removes every ESC with the byte after it (a final ESC alone).
void removeEscapes(std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<uint8_t>(text[i]) == kEsc) {
      ++i;
      continue;
    }
    kept += text[i];
  }
  text.swap(kept);
}

}  // namespace

bool CInPort::ProcessChar(COutPort* output, std::vector<std::string>& lines, uint8_t c) {
  if (output != nullptr) output->WriteOutput(&c, 1, this);

  if (!isLineBreak(c)) {
    // Control bytes show as the replacement character; an ESC stays itself while the escape
    // filter is on, which removes it with the byte after it when the line is handed on.
    const bool keep = c >= 32 || (c == kEsc && settings_.FilterEscapes);
    lineBuffer_ += keep ? static_cast<char>(c) : settings_.CtrlReplaceChar;
    if (settings_.LineTimeout != 0) lineTimer_ = TimerStartToken(settings_.LineTimeout);
  }
  char windowByte = static_cast<char>(c);
  if (settings_.ReplaceControlChars && c < 32 && !isLineBreak(c)) windowByte = settings_.CtrlReplaceChar;

  const std::string& end = settings_.EndOfMessage;
  endWindow_ += windowByte;
  if (endWindow_.size() > end.size()) endWindow_.erase(0, endWindow_.size() - end.size());

  if (endWindow_ == end || static_cast<int64_t>(lineBuffer_.size()) > settings_.MaxMessageLength) {
    if (endsWith(lineBuffer_, end)) lineBuffer_.resize(lineBuffer_.size() - end.size());
    SplitContinuationLines(lines);
    endWindow_.clear();
    return true;
  }
  // A line end right after a completed line (the LF of CR LF when lines end at CR, the CR of
  // LF CR) is no part of the next line: it would put CR LF in front of it, where no left
  // trigger matches and the continuation rule takes it for an indented line.
  if (isLineBreak(c) && !lineBuffer_.empty() && !endsWith(lineBuffer_, "\r\n")) lineBuffer_ += "\r\n";
  return false;
}

void CInPort::SplitContinuationLines(std::vector<std::string>& lines) {
  // Filtered once: a second pass would take an escaped ESC for the start of another escape.
  if (settings_.FilterEscapes) removeEscapes(lineBuffer_);
  for (;;) {
    flushExpiredMultiLine(lines);
    if (lineBuffer_.empty()) {
      if (!multiLineBuffer_.empty()) {
        emitLine(lines, multiLineBuffer_);
        multiLineBuffer_.clear();
        multiLineTimer_ = 0;
      }
      break;
    }
    const bool continuation =
        !multiLineBuffer_.empty() && platform::isSpaceAscii(static_cast<unsigned char>(lineBuffer_[0]));
    TrimRightSpaces(lineBuffer_);
    if (lineBuffer_.empty()) break;
    if (continuation && settings_.MoreLineMessages) {
      TrimLeftSpaces(lineBuffer_);
      multiLineBuffer_ += ' ';
      multiLineBuffer_ += lineBuffer_;
      lineBuffer_.clear();
      multiLineTimer_ = TimerStartToken(settings_.MultilineTimeout);
      break;
    }
    if (!multiLineBuffer_.empty()) {
      emitLine(lines, multiLineBuffer_);
      multiLineBuffer_.clear();
      multiLineTimer_ = 0;
      continue;
    }
    if (settings_.MoreLineMessages) {
      multiLineBuffer_.swap(lineBuffer_);
      lineBuffer_.clear();
      multiLineTimer_ = TimerStartToken(settings_.MultilineTimeout);
      break;
    }
    emitLine(lines, lineBuffer_);
    lineBuffer_.clear();
    break;
  }
  // The line buffer has been handed on: its time-out has nothing left to watch. (Left running,
  // an ended line timer would make every later poll hand on at once, and poll without pause.)
  lineTimer_ = 0;
}

// The end of the line assembly: the line as dispatch gets it, without leading white space when
// the document says so, and in Windows-1252 by the character-set option (a mailbox's lines
// keep their bytes: the option is for ports and files).
void CInPort::emitLine(std::vector<std::string>& lines, std::string& line) {
  if (settings_.RemoveLeadingSpaces) TrimLeftSpaces(line);
  if (Type != kMailbox && settings_.UsedCharset != 0) line = ConvertCharset(line, settings_.UsedCharset);
  lines.push_back(std::move(line));
}

bool CInPort::flushExpiredMultiLine(std::vector<std::string>& lines) {
  if (multiLineBuffer_.empty() || (multiLineTimer_ != 0 && TimerTimeout(multiLineTimer_) == 0)) return false;
  emitLine(lines, multiLineBuffer_);
  multiLineBuffer_.clear();
  multiLineTimer_ = 0;
  return true;
}

void CInPort::FlushLine(std::vector<std::string>& lines) {
  // Only the joined message: the line buffer may hold the first bytes of a line still arriving,
  // which must not be cut off as a line of their own.
  flushExpiredMultiLine(lines);
}

}  // namespace core
