// Message dispatch: every line a source produces is published to the expression language,
// matched against the configured messages in order, logged in colour, and sent to the paging
// server as the matching messages' texts, or packed with earlier texts for the same receiver.
//
// DispatchDocument is the document's side of it: the configuration document derives from it and
// supplies what dispatch reads (messages, variables, log, settings) and how the paging server is
// reached. Window thread only, like the document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_source.h"
#include "core/message.h"
#include "core/sorvane.h"

namespace expr {
class CDataValueStorage;
}
namespace foundation {
class CStreamDoc;
}

namespace core {

// The document's settings that dispatch reads, with their configuration defaults.
struct DispatchSettings {
  bool ShowInMessages = true;    // log lines that no message matched, in black
  bool ShowSentMessages = true;  // log every text sent, in red
  int32_t MaxPackedLength = 160; // a packet grows while old and new text together stay below this
};

// Shown in the status bar; wrap at 2^32 like the original's 32-bit counts.
struct DispatchCounters {
  uint32_t totalLines = 0;
  uint32_t handledLines = 0;
  uint32_t sendErrors = 0;
};

// Log attributes (colour 0x00BBGGRR; bit 31 makes it the background).
inline constexpr int32_t kColorUnmatched = 0x000000;
inline constexpr int32_t kColorSentText = 0x0000FF;
inline constexpr int32_t kColorMatched = 0x008000;
inline constexpr int32_t kColorNoReceiver = 0xFF0000;
inline constexpr int32_t kColorSendError = static_cast<int32_t>(0x800000FF);

// String-table ids of the texts written here.
inline constexpr uint32_t kStringSendError = 9;  // "ERROR(%08lX): The message could not be sent to Sorvane !"
inline constexpr uint32_t kStringMessageTo = 12; // "Message to %s: "

class DispatchDocument {
 public:
  virtual ~DispatchDocument() = default;

  // ---- What the document supplies ----
  virtual const CMessageArray& messages() const = 0;
  virtual expr::CDataValueStorage& variables() = 0;
  virtual foundation::CStreamDoc& logDocument() = 0;
  virtual const DispatchSettings& dispatchSettings() const = 0;
  // One paging-server object for one command; by default the registered server through COM.
  virtual platform::HRESULT CreatePagingServer(std::unique_ptr<ISorvane>& sorvane) { return CreateSorvane(sorvane); }
  // A text of the string table in the current language.
  virtual std::string LoadString(uint32_t id) const;
  // Called after a counter changed (the document shows them in the status bar).
  virtual void OnCountersChanged() {}

  // ---- Dispatch ----

  // Dispatches one line of the source. True when a message matched, checking stopped there and
  // no send of this line failed; false otherwise (no match, only messages that continue
  // checking, or a failed send). The line ends at its first NUL.
  bool DispatchLine(LineSource& source, std::string_view line);
  // DispatchLine, counted: total lines, and handled lines when it returned true.
  bool DispatchCountedLine(LineSource& source, std::string_view line);

  // Expands the receiver template, trims it and sends the text to it. False, logged and counted
  // as a send error, when the server cannot be reached or does not accept the text.
  bool SendToPagingServer(std::string_view receiver, std::string_view text);

  // Sends the source's pending packet, if any, and clears it (the end of a temporary source).
  void SendPendingPacket(LineSource& source);
  // The same once the source's pack timer has ended (the source poll).
  void SendExpiredPacket(LineSource& source);

  const DispatchCounters& counters() const { return counters_; }
  // The factory of this document's paging server, for the commands other than sends.
  SorvaneFactory pagingServer();

 private:
  std::string expandReceiver(std::string_view receiver);
  void publishLine(const LineSource& source, std::string_view line);
  bool packOrSend(LineSource& source, const CMessage& message, std::string& text);
  bool sendExpanded(const std::string& receiver, std::string_view text);
  bool sendPacket(LineSource& source);
  void writeLog(int32_t color, std::string_view text);

  DispatchCounters counters_;
  // Reused for every line, so that publishing a line allocates little.
  std::vector<std::string> fields_;
};

}  // namespace core
