#include "core/dispatch.h"

#include <algorithm>

#include "expr/data_value_storage.h"
#include "foundation/list_utils.h"
#include "foundation/stream_doc.h"
#include "foundation/text_utils.h"
#include "platform/string_table.h"
#include "platform/text.h"
#include "table_text.h"

namespace core {
namespace {

// Windows-1252 upper-casing by table: dispatch folds every line once, whatever its length.
class UpperTable {
 public:
  UpperTable() {
    for (int c = 0; c < 256; ++c) table_[c] = static_cast<char>(platform::toUpper1252(static_cast<unsigned char>(c)));
  }
  char operator()(char c) const { return table_[static_cast<unsigned char>(c)]; }

 private:
  char table_[256];
};

}  // namespace

std::string DispatchDocument::LoadString(uint32_t id) const { return platform::strings().load(id); }

SorvaneFactory DispatchDocument::pagingServer() {
  return [this](std::unique_ptr<ISorvane>& sorvane) { return CreatePagingServer(sorvane); };
}

void DispatchDocument::writeLog(int32_t color, std::string_view text) {
  auto& log = logDocument();
  log.SetLineAttribute(color);
  log.AppendText(text);
  log.AppendText("\n");
}

void DispatchDocument::publishLine(const LineSource& source, std::string_view line) {
  auto& variables = this->variables();
  variables.SetVariable("$MESSAGE", line);
  // The array is emptied for every line; only a line with ';' fills it again.
  fields_.clear();
  if (line.find(';') != std::string_view::npos) SplitQuotedList(line, fields_, ';', true);
  variables.replaceArray("$MSGFIELD", fields_);
  variables.SetVariable("$INPORT", source.Name);
}

bool DispatchDocument::DispatchLine(LineSource& source, std::string_view line) {
  line = line.substr(0, line.find('\0'));
  if (!line.empty()) {
    publishLine(source, line);
    // A local copy: a template may reach our own DDE topic and dispatch another line meanwhile.
    static const UpperTable upper;
    std::string upperLine(line);
    for (char& c : upperLine) c = upper(c);
    bool shown = false;
    bool failed = false;
    for (const CMessage& message : messages()) {
      if (!message.Active || !message.MatchLine(line, upperLine)) continue;
      std::string text;
      if (!message.Text.empty()) {
        text = message.Text;
        variables().ExpandTemplate(text, false, 1);
      } else {
        text.assign(line);
      }
      std::replace(text.begin(), text.end(), '|', '!');  // '|' separates the fields of a command
      if (!shown) writeLog(message.Receiver.empty() ? kColorNoReceiver : kColorMatched, line);
      shown = true;
      if (!message.Receiver.empty() && !packOrSend(source, message, text)) failed = true;
      if (!message.ContinueChecking && !failed) return true;
    }
    if (shown) return false;
  }
  if (dispatchSettings().ShowInMessages) writeLog(kColorUnmatched, line);
  return false;
}

// Packs the text into the source's packet or sends it, sending an older packet first when the
// text does not join it. False when a send failed.
//
// The receiver is expanded here, when the line is dispatched, and the packet keeps it expanded:
// a packet sent ten seconds later must still go to the receiver its texts were meant for, not
// to whatever the template gives by then, and texts for receivers that differ only after
// expansion must not be packed together.
bool DispatchDocument::packOrSend(LineSource& source, const CMessage& message, std::string& text) {
  const std::string receiver = expandReceiver(message.Receiver);
  const int64_t limit = dispatchSettings().MaxPackedLength;
  const bool joins = source.HasPendingPacket() && receiver == source.pendingReceiver_ &&
                     static_cast<int64_t>(source.pendingText_.size() + text.size()) < limit;
  bool ok = true;
  if (message.PackMessages) {
    if (joins) {
      source.pendingText_ += " " + text;
      source.StartPackTimer();
      return true;
    }
    if (source.HasPendingPacket()) ok = sendPacket(source);
    source.pendingReceiver_ = receiver;
    source.pendingText_ = std::move(text);
    source.StartPackTimer();
    return ok;
  }
  if (joins) {
    text = source.pendingText_ + " " + text;
    source.ClearPending();
  } else if (source.HasPendingPacket()) {
    ok = sendPacket(source);
  }
  return sendExpanded(receiver, text) && ok;
}

bool DispatchDocument::DispatchCountedLine(LineSource& source, std::string_view line) {
  const bool handled = DispatchLine(source, line);
  ++counters_.totalLines;
  if (handled) ++counters_.handledLines;
  OnCountersChanged();
  return handled;
}

std::string DispatchDocument::expandReceiver(std::string_view receiver) {
  std::string expanded(receiver);
  variables().ExpandTemplate(expanded, false, 1);
  TrimSpaces(expanded);
  return expanded;
}

bool DispatchDocument::SendToPagingServer(std::string_view receiver, std::string_view text) {
  return sendExpanded(expandReceiver(receiver), text);
}

bool DispatchDocument::sendExpanded(const std::string& receiver, std::string_view text) {
  const std::string command = SendCommand(receiver, text);
  auto& log = logDocument();
  if (dispatchSettings().ShowSentMessages) {
    log.SetLineAttribute(kColorSentText);
    log.AppendText(formatTableText(LoadString(kStringMessageTo), receiver));
    log.AppendText(text);
    log.AppendText("\n");
    log.SetLineAttribute(kColorUnmatched);
  }
  platform::HRESULT hr = platform::S_OK;
  bool accepted = false;
  try {
    accepted = IsSendAccepted(ExecuteSorvaneCommand(pagingServer(), command));
  } catch (const platform::ComError& error) {
    hr = error.Error();
  } catch (const std::exception&) {
    hr = platform::E_FAIL;  // an in-process server that threw: a failed send, not a dead gateway
  }
  if (accepted) return true;
  log.SetLineAttribute(kColorSendError);
  log.AppendText(formatTableNumber(LoadString(kStringSendError), static_cast<uint32_t>(hr)));
  log.AppendText("\n");
  // Back to black, as after a sent text, so that the next line does not start red.
  log.SetLineAttribute(kColorUnmatched);
  ++counters_.sendErrors;
  OnCountersChanged();
  return false;
}

bool DispatchDocument::sendPacket(LineSource& source) {
  const bool ok = sendExpanded(source.pendingReceiver_, source.pendingText_);
  source.ClearPending();
  return ok;
}

void DispatchDocument::SendPendingPacket(LineSource& source) {
  if (source.HasPendingPacket()) sendPacket(source);
  source.ClearPending();
}

void DispatchDocument::SendExpiredPacket(LineSource& source) {
  if (source.PackTimerExpired()) SendPendingPacket(source);
}

}  // namespace core
