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
#include <utility>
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


class PagingSender;

class DispatchDocument {
 public:
  DispatchDocument();
  virtual ~DispatchDocument();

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
  //
  // Lines, packets and sends wait in one queue per source, in arrival order, and the sources
  // take turns: one piece of work of each source that has any, then the next source's. So a
  // line of a quiet source goes next while another source floods. Without a sending thread
  // every command runs at once and each call below has finished when it returns. With one
  // (StartSendingThread), a line whose text went to the paging server waits for the answer
  // before its dispatch goes on, and the lines after it wait behind it; the window thread
  // meanwhile reads sources and answers frames. The log, the colours and the counters then
  // come in the order the work was done.

  // Dispatches one line of the source. True when a message matched, checking stopped there and
  // no send of this line failed; false otherwise (no match, only messages that continue
  // checking, or a failed send), and false while the line still waits. The line ends at its
  // first NUL.
  bool DispatchLine(LineSource& source, std::string_view line);
  // DispatchLine, counted when it has finished: total lines, and handled lines when true.
  bool DispatchCountedLine(LineSource& source, std::string_view line);
  // Variables a line publishes besides its own, when its dispatch starts (a mail's line: the
  // mail's sender, recipient and subject).
  using LineVariables = std::vector<std::pair<std::string, std::string>>;
  bool DispatchCountedLine(LineSource& source, std::string_view line, LineVariables variables);

  // Expands the receiver template, trims it and sends the text to it. False, logged and counted
  // as a send error, when the server cannot be reached or does not accept the text (and false
  // while the send waits).
  bool SendToPagingServer(std::string_view receiver, std::string_view text);

  // Sends the source's pending packet, if any, and clears it (the end of a temporary source).
  void SendPendingPacket(LineSource& source);
  // The same once the source's pack timer has ended (the source poll): queued in the source's
  // turn behind its lines, and sent when its turn comes if the timer has still ended then.
  void SendExpiredPacket(LineSource& source);
  // The work of the source that waits or is under way (lines, packets), and of all sources.
  size_t WaitingWork(const LineSource& source) const;
  size_t WaitingWork() const { return waiting_; }
  // A command whose reply nobody reads (check, setup): in order with the sends, errors ignored.
  void PostPagingCommand(std::string command);
  // A command whose reply the caller reads (the message editor's receiver lists): done gets the
  // result on the window thread, after the results of everything queued before it, and never
  // waits there for the server. Without a sending thread it runs at once. done must stay valid
  // until it runs (the caller guards what it points at).
  void QueryPagingServer(std::string command, PagingReply done);

  const DispatchCounters& counters() const { return counters_; }
  // The factory of this document's paging server, for the commands other than sends.
  SorvaneFactory pagingServer();
  // QueryPagingServer of this document, for dialogs that know nothing of the document.
  PagingQuery pagingQuery();

  // ---- The sending thread ----

  // From now on, commands go to the paging server through a thread of their own, each made
  // with factory. Window thread, once.
  void StartSendingThread(SorvaneFactory factory);
  // Readable while answers of the sending thread wait; -1 without the thread.
  int pagingResultFd() const;
  // Takes the answers that have come and goes on with the work that waited for them.
  void DeliverPagingResults();
  // Nothing waits for the paging server.
  bool DispatchIdle() const;
  // Delivers answers until nothing waits or timeoutMs have passed (the end of the program).
  // True when nothing waits any more.
  bool DrainPaging(uint32_t timeoutMs);
  // The end of the program after DrainPaging gave up waiting: the send under way and the texts
  // that wait are logged as failed sends (RPC_E_TIMEOUT) and none goes to the paging server any
  // more. Lines that keep handing in new ones (a template that executes into our own topic
  // "Signal") are worked on for at most kGiveUpShareMs more; how many were left is logged in red.
  void GiveUpPaging();

  // ---- The window thread's share ----
  //
  // Dispatch works for a bounded share of the window thread at a time: a call that has worked
  // kWorkShareMs while more work waits (lines that templates keep adding, answers that keep
  // coming) stops between two pieces of work, and the rest waits until ResumeWork, which the
  // event loop calls once it has handled what came meanwhile (signals, the window, the source
  // poll, the periodic check). Meanwhile new work only queues.
  static constexpr uint32_t kWorkShareMs = 10;
  static constexpr uint32_t kGiveUpShareMs = 1000;
  // The share was used up and work waits for ResumeWork.
  bool WorkYielded() const { return yielded_; }
  // Goes on with the waiting work for another share (the event loop, or the end of the program).
  void ResumeWork();

 protected:
  // The source is about to be destroyed: work that still waits for it goes on with to (the new
  // source of the same port), or, when to is null, with a copy of its name and packet.
  void forgetSource(LineSource& source, LineSource* to = nullptr);
  // A line is being dispatched now (a call from inside it, such as a template's DDE execute
  // into the program's own topic, comes from that line).
  bool dispatching() const { return running_; }

 private:
  struct Work;
  struct WorkState;
  struct WorkOwned;
  enum class WorkKind { Line, Packet, Send };
  struct MessageIndex;
  // The work of one source, oldest first, linked through the works.
  struct Lane {
    const LineSource* source = nullptr;
    std::unique_ptr<Work> head;
    Work* tail = nullptr;
    size_t count = 0;
    bool expiryQueued = false;  // a packet whose timer ended waits in the lane
  };

  // The index of the current messages, built again when they changed.
  MessageIndex& messageIndex();
  // Queues the work and runs the queue; the work's result when it has finished, else false.
  bool enqueue(std::unique_ptr<Work> work);
  Lane* laneOf(const LineSource* source);
  // Takes the oldest work of the source whose turn it is; null when nothing waits.
  std::unique_ptr<Work> takeNext();
  // Work of the kind: the spare one when there is one.
  std::unique_ptr<Work> newWork(WorkKind kind);
  void runWork();
  // A new share of the window thread begins now.
  void startShare(uint32_t ms = kWorkShareMs);
  bool shareUsed() const;
  bool advance(Work& work);
  bool startLine(Work& work);
  void walkMessages(Work& work);
  void finish(Work& work);
  void publishLine(const LineSource& source, std::string_view line);
  // The receiver template expanded and trimmed; false (and error) when it passed the text limit.
  bool expandReceiver(std::string_view receiver, std::string& expanded, std::string& error);
  void packOrSend(Work& work, const CMessage& message, std::string& text);
  void queueSend(Work& work, std::string receiver, std::string text);
  void queuePacket(Work& work, LineSource& source);
  void pumpSends(Work& work);
  void sendDone(Work& work, platform::HRESULT hr, bool accepted);
  void writeLog(int32_t color, std::string_view text);
  const std::string& sentPrefix(const std::string& receiver);

  DispatchCounters counters_;
  std::unique_ptr<Work> current_;  // the work under way
  std::vector<Lane> lanes_;        // the sources with work waiting, in the order they came
  size_t turn_ = 0;                // the lane whose turn is next
  const LineSource* lastSource_ = nullptr;  // whose work was taken last
  size_t waiting_ = 0;             // works in the lanes and under way
  bool running_ = false;
  bool yielded_ = false;        // the share is used up: work waits for ResumeWork
  uint32_t shareStart_ = 0;     // tick of the share's start
  uint32_t shareMs_ = kWorkShareMs;
  bool pagingGivenUp_ = false;  // GiveUpPaging: every send fails at once
  std::unique_ptr<PagingSender> sender_;
  std::unique_ptr<MessageIndex> index_;
  std::unique_ptr<Work> spareWork_;  // finished work, kept with its buffers for the next
  struct {
    std::string format, receiver, text;
  } sentPrefix_;  // the last sent text's log prefix and what it was made of
};

}  // namespace core
