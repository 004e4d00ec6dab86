#include "core/dispatch.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <type_traits>

#include "expr/data_value_storage.h"
#include "foundation/stream_doc.h"
#include "foundation/text_utils.h"
#include "core/paging_sender.h"
#include "platform/clock.h"
#include "platform/string_table.h"
#include "platform/text.h"
#include "core/string_ids.h"
#include "core/table_text.h"

namespace core {
namespace {

using Expansion = expr::CDataValueStorage::Expansion;

constexpr int32_t kColorTemplateFailed = 0x0000FF;  // red, as other failures a line meets

// A message's text template expanded; error receives the message of a failure.
Expansion expandMessageText(expr::CDataValueStorage& variables, std::string& text, std::string& error) {
  // Without "{{" nothing is expanded; what expanding does besides is clear the last error.
  if (text.find("{{") == std::string::npos) {
    variables.ClearError();
    return Expansion::Complete;
  }
  return variables.ExpandTemplate(text, false, 1, &error);
}

}  // namespace

std::string DispatchDocument::LoadString(uint32_t id) const { return platform::strings().load(id); }

SorvaneFactory DispatchDocument::pagingServer() {
  return [this](std::unique_ptr<ISorvane>& sorvane) { return CreatePagingServer(sorvane); };
}

PagingQuery DispatchDocument::pagingQuery() {
  return [this](std::string command, PagingReply done) { QueryPagingServer(std::move(command), std::move(done)); };
}

void DispatchDocument::writeLog(int32_t color, std::string_view text) {
  auto& log = logDocument();
  log.SetLineAttribute(color);
  log.AppendLine(text);
}

void DispatchDocument::publishLine(const LineSource& source, std::string_view line) {
  // $MESSAGE, the fields in $MSGFIELD (emptied for a line without ';') and $INPORT; written into
  // the variables only when something needs them there.
  variables().PublishLine(line, source.Name);
}

// ---- The work queue ---------------------------------------------------------------------------

// One line to dispatch, one packet to send, or one text to send, with how far it has come.
// The buffers are apart from the rest, so that a finished work is made fresh for the next line
// without giving up the room they have.
namespace {

struct WorkSend {
  std::string receiver;  // expanded
  std::string text;
};

struct WorkBuffers {
  std::string line;   // the line, or the text of a Send
  std::string upper;  // the line upper-cased once, for the messages that ignore case
  std::vector<uint32_t> candidates;  // the messages the line can match (see MessageIndex)
  std::string spareText;  // the room of the last text sent, for the next message text
  // To go out one after another, each after the answer to the last: sends[sent] is the next.
  // A vector with a read index, as a deque would cost two allocations for every line.
  std::vector<WorkSend> sends;
};

}  // namespace

// What a work owns besides its buffers: empty for nearly every line.
struct DispatchDocument::WorkOwned {
  std::shared_ptr<LineSource> orphan;  // the source went away: its name and packet live on here
  std::string receiver;                // the receiver of a Send, as given
  LineVariables variables;             // published with the line

  bool empty() const { return !orphan && receiver.empty() && variables.empty(); }
};

// How far a work has come: plain values only, set afresh in one go.
struct DispatchDocument::WorkState {
  WorkKind kind = WorkKind::Line;
  LineSource* source = nullptr;
  bool counted = false;
  // The result, for the caller that queued the work while it waits; null once the caller has
  // returned without it (the work waits for the paging server).
  std::optional<bool>* outcome = nullptr;

  bool expiry = false;     // a Packet for an ended pack timer: sent only if it has still ended
  bool started = false;
  bool upperDone = false;  // upper holds the line (made when the first such message is looked at)
  size_t next = 0;         // the message looked at
  bool shown = false;      // the line was logged
  bool failed = false;     // a send of the line failed
  bool resume = false;     // the sends of message next are out: judge it when they are back
  bool stopAfter = false;  // that message stops the checking unless a send failed
  bool result = false;
  size_t sent = 0;         // sends[sent] goes out next
  bool sending = false;    // an answer is awaited
};

struct DispatchDocument::Work : WorkState, WorkOwned, WorkBuffers {
  using Kind = WorkKind;
  using Send = WorkSend;

  std::unique_ptr<Work> nextInLane;  // the source's next work while it waits in its lane

  bool sendsWaiting() const { return sent < sends.size(); }

  // Fresh work, keeping the room the buffers have.
  void reset() {
    static_assert(std::is_trivially_copyable_v<WorkState>);
    static_cast<WorkState&>(*this) = WorkState();
    if (!WorkOwned::empty()) static_cast<WorkOwned&>(*this) = WorkOwned();
    line.clear();
    upper.clear();
    candidates.clear();
    sends.clear();
  }
};

std::unique_ptr<DispatchDocument::Work> DispatchDocument::newWork(WorkKind kind) {
  auto work = std::move(spareWork_);
  if (work) {
    work->reset();
  } else {
    work = std::make_unique<Work>();
  }
  work->kind = kind;
  return work;
}

// The messages a line can match, by the text before the first wildcard of their left trigger,
// which a line must start with: case-sensitive messages compare it with the line, the others
// with the upper-cased line. Each kind has a tree of these texts, one byte a step, with the
// messages whose text ends at a node; messages whose left trigger is empty or starts with a
// wildcard can match any line. A line's candidates are the messages met on its way down both
// trees and those, in configuration order, so that walking them keeps the order of the messages.
struct DispatchDocument::MessageIndex {
  // A tree in flat arrays, so that a line's way down reads a few bytes next to each other: the
  // children of node n are bytes[childStart[n] .. childStart[n + 1]) leading to the nodes of the
  // same places in targets, its messages ends[n] .. ends[n + 1] of messages. Node 0 is the root.
  struct Tree {
    std::array<uint32_t, 256> first{};  // the root's children by byte (0: none)
    std::vector<uint32_t> childStart{0, 0};
    std::vector<unsigned char> bytes;
    std::vector<uint32_t> targets;
    std::vector<uint32_t> ends{0, 0};
    std::vector<uint32_t> messages;  // by node, each node's in configuration order

    // Built from the texts and their messages in configuration order.
    void build(const std::vector<std::pair<std::string_view, uint32_t>>& texts) {
      struct Node {
        std::vector<std::pair<unsigned char, uint32_t>> children;
        std::vector<uint32_t> messages;
      };
      std::vector<Node> nodes(1);
      for (const auto& [text, message] : texts) {
        uint32_t at = 0;
        for (const char c : text) {
          const auto byte = static_cast<unsigned char>(c);
          uint32_t next = 0;
          for (const auto& [key, node] : nodes[at].children) {
            if (key == byte) next = node;
          }
          if (next == 0) {
            next = static_cast<uint32_t>(nodes.size());
            nodes[at].children.emplace_back(byte, next);
            nodes.emplace_back();
          }
          at = next;
        }
        nodes[at].messages.push_back(message);
      }
      first.fill(0);
      for (const auto& [byte, node] : nodes[0].children) first[byte] = node;
      childStart.assign(1, 0);
      ends.assign(1, 0);
      bytes.clear();
      targets.clear();
      messages.clear();
      for (const Node& node : nodes) {
        for (const auto& [byte, target] : node.children) {
          bytes.push_back(byte);
          targets.push_back(target);
        }
        childStart.push_back(static_cast<uint32_t>(bytes.size()));
        messages.insert(messages.end(), node.messages.begin(), node.messages.end());
        ends.push_back(static_cast<uint32_t>(messages.size()));
      }
    }
    uint32_t child(uint32_t at, unsigned char byte) const {
      for (uint32_t k = childStart[at]; k < childStart[at + 1]; ++k) {
        if (bytes[k] == byte) return targets[k];
      }
      return 0;
    }
    // Appends the messages on line's way down (each byte through table); true when any.
    bool collect(std::string_view line, const std::array<unsigned char, 256>& table, std::vector<uint32_t>& out) const {
      const size_t before = out.size();
      uint32_t at = first[table[static_cast<unsigned char>(line[0])]];
      for (size_t i = 1; at != 0; ++i) {
        if (ends[at] != ends[at + 1]) {
          out.insert(out.end(), messages.begin() + ends[at], messages.begin() + ends[at + 1]);
        }
        if (i == line.size()) break;
        at = child(at, table[static_cast<unsigned char>(line[i])]);
      }
      return out.size() != before;
    }
  };

  const CMessage* messages = nullptr;
  size_t count = 0;
  uint64_t generation = 0;
  Tree sensitive;
  Tree insensitive;
  std::vector<uint32_t> any;

  bool fits(const CMessageArray& array) const {
    return messages == array.data() && count == array.size() && generation == CMessage::triggersGeneration();
  }

  void build(const CMessageArray& array) {
    messages = array.data();
    count = array.size();
    generation = CMessage::triggersGeneration();
    any.clear();
    std::vector<std::pair<std::string_view, uint32_t>> sensitiveTexts, insensitiveTexts;
    for (uint32_t i = 0; i < array.size(); ++i) {
      const CMessage& message = array[i];
      const std::string& left = message.compiledLeftTrigger();
      const size_t literal = std::min(message.wildcardMask().find('0'), left.size());
      if (literal == 0) {
        any.push_back(i);
      } else {
        auto& texts = message.CaseSensitive ? sensitiveTexts : insensitiveTexts;
        texts.emplace_back(std::string_view(left).substr(0, literal), i);
      }
    }
    sensitive.build(sensitiveTexts);
    insensitive.build(insensitiveTexts);
  }

  // The messages line (not empty) can match, in order, into out.
  void candidates(std::string_view line, std::vector<uint32_t>& out) const {
    const auto byte = static_cast<unsigned char>(line[0]);
    if (any.empty() && sensitive.first[byte] == 0 && insensitive.first[upper[byte]] == 0) {
      out.clear();  // the usual line: no message's trigger starts like it
      return;
    }
    out.assign(any.begin(), any.end());
    int lists = any.empty() ? 0 : 1;
    lists += sensitive.collect(line, same, out) ? 1 : 0;
    lists += insensitive.collect(line, upper, out) ? 1 : 0;
    // Each tree gives its messages in order along the way, but a shorter text's may come after
    // a longer one's in the configuration.
    if (lists > 1 || !std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  }

  // Bytes as they are, and upper-cased (Windows-1252).
  const std::array<unsigned char, 256> same = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<unsigned char>(c);
    return table;
  }();
  const std::array<unsigned char, 256> upper = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = platform::toUpper1252(static_cast<unsigned char>(c));
    return table;
  }();
};

DispatchDocument::MessageIndex& DispatchDocument::messageIndex() {
  if (!index_) index_ = std::make_unique<MessageIndex>();
  if (!index_->fits(messages())) index_->build(messages());
  return *index_;
}

DispatchDocument::DispatchDocument() = default;

DispatchDocument::~DispatchDocument() {
  // Nothing delivers answers any more; what still waits is given up with the document.
  current_.reset();
  // One work at a time: a lane of thousands would otherwise be freed by as many nested calls.
  for (Lane& lane : lanes_) {
    while (lane.head != nullptr) lane.head = std::move(lane.head->nextInLane);
  }
  lanes_.clear();
  sender_.reset();
}

DispatchDocument::Lane* DispatchDocument::laneOf(const LineSource* source) {
  for (Lane& lane : lanes_) {
    if (lane.source == source) return &lane;
  }
  return nullptr;
}

bool DispatchDocument::enqueue(std::unique_ptr<Work> work) {
  std::optional<bool> outcome;
  Work& queued = *work;
  ++waiting_;
  // The address never outlives this call: it is taken back below unless the work finished.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
  queued.outcome = &outcome;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  if (current_ == nullptr && lanes_.empty() && !running_) {
    lastSource_ = queued.source;
    current_ = std::move(work);  // nothing waits: no lane needed
  } else {
    Lane* lane = laneOf(queued.source);
    if (lane == nullptr) {
      // A new lane joins the end of the round, behind every lane that waits now: appended
      // behind the lane whose turn it is, it would come next again and again while the line
      // under way hands in new lines, and the lanes before it would never have their turn.
      const size_t at = std::min(turn_, lanes_.size());
      lanes_.insert(lanes_.begin() + static_cast<std::ptrdiff_t>(at), Lane{queued.source, nullptr, nullptr, 0, false});
      lane = &lanes_[at];
      turn_ = at + 1;
    }
    if (queued.expiry) lane->expiryQueued = true;
    Work* last = work.get();
    if (lane->tail != nullptr) {
      lane->tail->nextInLane = std::move(work);
    } else {
      lane->head = std::move(work);
    }
    lane->tail = last;
    ++lane->count;
  }
  // A call from outside dispatch begins a share; one from a template of the line under way,
  // or one after the share was used up, only queues.
  if (!running_ && !yielded_) startShare();
  runWork();
  // Finished work has set the outcome and is gone; work still queued must not set it later.
  if (!outcome.has_value()) queued.outcome = nullptr;
  return outcome.value_or(false);
}

std::unique_ptr<DispatchDocument::Work> DispatchDocument::takeNext() {
  if (lanes_.empty()) return nullptr;
  // The turn may stand behind the last lane: the round begins again.
  if (turn_ >= lanes_.size()) turn_ = 0;
  // The source whose work came last goes after the others (its first work needed no lane).
  if (lanes_.size() > 1 && lanes_[turn_].source == lastSource_) turn_ = (turn_ + 1) % lanes_.size();
  Lane& lane = lanes_[turn_];
  lastSource_ = lane.source;
  std::unique_ptr<Work> work = std::move(lane.head);
  lane.head = std::move(work->nextInLane);
  --lane.count;
  if (work->expiry) lane.expiryQueued = false;
  if (lane.head == nullptr) {
    // An empty lane goes, and the next one takes its place in the turn.
    lanes_.erase(lanes_.begin() + static_cast<std::ptrdiff_t>(turn_));
  } else {
    ++turn_;
  }
  return work;
}

void DispatchDocument::startShare(uint32_t ms) {
  yielded_ = false;
  shareStart_ = platform::tickCount();
  shareMs_ = ms;
}

bool DispatchDocument::shareUsed() const { return platform::tickCount() - shareStart_ >= shareMs_; }

void DispatchDocument::ResumeWork() {
  if (running_) return;
  startShare();
  runWork();
}

void DispatchDocument::runWork() {
  // A template may reach our own DDE topic and dispatch another line meanwhile: that line
  // waits for its turn.
  if (running_ || yielded_) return;
  running_ = true;
  for (;;) {
    if (current_ == nullptr) {
      if (lanes_.empty()) break;
      // Between two pieces of work, so that a line's sends and log lines stay together. Lines
      // that hand in new lines (a template that executes into our own topic) would otherwise
      // keep the window thread here for ever.
      if (shareUsed()) {
        yielded_ = true;
        break;
      }
      current_ = takeNext();
    }
    Work& work = *current_;
    pumpSends(work);
    if (work.sending) break;
    if (!advance(work)) continue;  // it has sends to make first
    finish(work);
    --waiting_;
    // Kept for the next line: a line then costs no allocation for its work.
    spareWork_ = std::move(current_);
  }
  running_ = false;
}

// Takes the work on until it is done (true) or has sends to make (false).
bool DispatchDocument::advance(Work& work) {
  switch (work.kind) {
    case Work::Kind::Send:
      if (!work.started) {
        work.started = true;
        std::string receiver, error;
        if (!expandReceiver(work.receiver, receiver, error)) {
          writeLog(kColorTemplateFailed, formatTable(LoadString(strings::kTextTooLong), {work.receiver, error}));
          work.failed = true;
          return false;
        }
        work.sends.push_back({std::move(receiver), std::move(work.line)});
        return false;
      }
      work.result = !work.failed;
      return true;
    case Work::Kind::Packet:
      if (!work.started) {
        work.started = true;
        // The lines before it may have packed more and started the timer again.
        if (work.expiry && !work.source->PackTimerExpired()) {
          work.result = true;
          return true;
        }
        queuePacket(work, *work.source);
        work.source->ClearPending();
        if (work.sendsWaiting()) return false;
      }
      work.result = !work.failed;
      return true;
    case Work::Kind::Line:
      if (!work.started) {
        work.started = true;
        if (!startLine(work)) return true;
      }
      if (work.resume) {
        work.resume = false;
        if (work.stopAfter && !work.failed) {
          work.result = true;
          return true;
        }
        ++work.next;
      }
      walkMessages(work);
      return !work.sendsWaiting();
  }
  return true;
}

void DispatchDocument::finish(Work& work) {
  if (work.counted) {
    ++counters_.totalLines;
    if (work.result) ++counters_.handledLines;
    OnCountersChanged();
  }
  if (work.outcome != nullptr) *work.outcome = work.result;
}

void DispatchDocument::forgetSource(LineSource& source, LineSource* to) {
  std::shared_ptr<LineSource> orphan;
  LineSource* next = to;
  const auto moveWork = [&](Work& work) {
    if (work.source != &source) return;
    if (to == nullptr && orphan == nullptr) {
      orphan = std::make_shared<LineSource>(source);
      next = orphan.get();
    }
    work.orphan = to == nullptr ? orphan : nullptr;
    work.source = next;
  };
  if (current_ != nullptr) moveWork(*current_);
  Lane* lane = laneOf(&source);
  if (lane == nullptr) return;
  for (Work* work = lane->head.get(); work != nullptr; work = work->nextInLane.get()) moveWork(*work);
  Lane* joined = next != nullptr ? laneOf(next) : nullptr;
  if (joined == nullptr || joined == lane) {
    lane->source = next;
    return;
  }
  // The new source has work already: the old source's came first and goes first.
  lane->tail->nextInLane = std::move(joined->head);
  if (lane->tail->nextInLane != nullptr) lane->tail = joined->tail;
  lane->count += joined->count;
  lane->expiryQueued = lane->expiryQueued || joined->expiryQueued;
  lane->source = next;
  const auto at = static_cast<size_t>(joined - lanes_.data());
  lanes_.erase(lanes_.begin() + static_cast<std::ptrdiff_t>(at));
  if (at < turn_) --turn_;
}

size_t DispatchDocument::WaitingWork(const LineSource& source) const {
  size_t count = current_ != nullptr && current_->source == &source ? 1 : 0;
  for (const Lane& lane : lanes_) {
    if (lane.source == &source) count += lane.count;
  }
  return count;
}

// ---- Lines ------------------------------------------------------------------------------------

bool DispatchDocument::DispatchLine(LineSource& source, std::string_view line) {
  auto work = newWork(Work::Kind::Line);
  work->source = &source;
  work->line.assign(line.substr(0, line.find('\0')));
  return enqueue(std::move(work));
}

bool DispatchDocument::DispatchCountedLine(LineSource& source, std::string_view line) {
  return DispatchCountedLine(source, line, {});
}

bool DispatchDocument::DispatchCountedLine(LineSource& source, std::string_view line, LineVariables variables) {
  auto work = newWork(Work::Kind::Line);
  work->variables = std::move(variables);
  work->source = &source;
  work->line.assign(line.substr(0, line.find('\0')));
  work->counted = true;
  return enqueue(std::move(work));
}

// False for an empty line, which is only logged.
bool DispatchDocument::startLine(Work& work) {
  if (work.line.empty()) {
    if (dispatchSettings().ShowInMessages) writeLog(kColorUnmatched, work.line);
    return false;
  }
  publishLine(*work.source, work.line);
  for (const auto& [name, value] : work.variables) variables().SetVariable(name, value);
  return true;
}

// Walks the messages from work.next on until one stops the checking, one has sends to make, or
// the messages end.
void DispatchDocument::walkMessages(Work& work) {
  const std::string_view line = work.line;
  const std::vector<uint32_t>& candidates = work.candidates;
  const CMessage* all = nullptr;
  bool recheck = true;
  size_t at = 0;
  for (size_t from = work.next;; from = work.next + 1) {
    // A template may change the messages (a reload through our own DDE topic): then the walk
    // goes on among the new candidates after the message it was at, as it would in the array.
    // Only a matching message runs templates, so the index is looked at again only after one.
    if (recheck && (all == nullptr || !index_->fits(messages()))) {
      messageIndex().candidates(line, work.candidates);
      all = messages().data();
      at = static_cast<size_t>(std::lower_bound(candidates.begin(), candidates.end(), from) - candidates.begin());
    }
    recheck = false;
    if (at >= candidates.size()) {
      work.next = messages().size();
      break;
    }
    work.next = candidates[at++];
    const CMessage& message = all[work.next];
    if (!message.Active) continue;
    if (!message.CaseSensitive && !work.upperDone) {
      const auto& upper = index_->upper;
      work.upper.resize(line.size());
      for (size_t i = 0; i < line.size(); ++i) {
        work.upper[i] = static_cast<char>(upper[static_cast<unsigned char>(line[i])]);
      }
      work.upperDone = true;
    }
    if (!message.MatchLine(line, work.upper)) continue;
    recheck = true;
    std::string text = std::move(work.spareText);
    text.clear();
    std::string templateError;
    auto expansion = Expansion::Complete;
    if (!message.Text.empty()) {
      text = message.Text;
      expansion = expandMessageText(variables(), text, templateError);
    } else {
      text.assign(line);
    }
    std::replace(text.begin(), text.end(), '|', '!');  // '|' separates the fields of a command
    if (!work.shown) writeLog(message.Receiver.empty() ? kColorNoReceiver : kColorMatched, line);
    work.shown = true;
    if (expansion != Expansion::Complete) {
      // A failed expression leaves its place empty and the page goes out; a text over the limit
      // is not sent at all, and counts as a failed send would: later messages may page the line.
      const bool tooLong = expansion == Expansion::TextTooLong;
      writeLog(kColorTemplateFailed, formatTable(LoadString(tooLong ? strings::kTextTooLong : strings::kTemplateFailed),
                                                 {message.Name, templateError}));
      if (tooLong) work.failed = true;
    }
    if (!message.Receiver.empty() && expansion != Expansion::TextTooLong) packOrSend(work, message, text);
    if (work.sendsWaiting()) {
      work.resume = true;
      work.stopAfter = !message.ContinueChecking;
      return;
    }
    if (!message.ContinueChecking && !work.failed) {
      work.result = true;
      return;
    }
  }
  if (!work.shown && dispatchSettings().ShowInMessages) writeLog(kColorUnmatched, line);
  work.result = false;
}

// Packs the text into the source's packet or queues it for sending, queueing an older packet
// first when the text does not join it.
//
// The receiver is expanded here, when the line is dispatched, and the packet keeps it expanded:
// a packet sent ten seconds later must still go to the receiver its texts were meant for, not
// to whatever the template gives by then, and texts for receivers that differ only after
// expansion must not be packed together.
void DispatchDocument::packOrSend(Work& work, const CMessage& message, std::string& text) {
  LineSource& source = *work.source;
  std::string receiver;
  std::string receiverError;
  if (!expandReceiver(message.Receiver, receiver, receiverError)) {
    // A receiver over the text limit is emptied: no page goes to a receiver nobody meant.
    writeLog(kColorTemplateFailed, formatTable(LoadString(strings::kTextTooLong), {message.Name, receiverError}));
    work.failed = true;
    return;
  }
  const int64_t limit = dispatchSettings().MaxPackedLength;
  const bool joins = source.HasPendingPacket() && receiver == source.pendingReceiver_ &&
                     static_cast<int64_t>(source.pendingText_.size() + text.size()) < limit;
  if (message.PackMessages) {
    if (joins) {
      source.pendingText_ += " " + text;
      source.StartPackTimer();
      return;
    }
    queuePacket(work, source);
    source.pendingReceiver_ = std::move(receiver);
    source.pendingText_ = std::move(text);
    source.StartPackTimer();
    return;
  }
  if (joins) {
    text = source.pendingText_ + " " + text;
    source.ClearPending();
  } else {
    queuePacket(work, source);
  }
  work.sends.push_back({std::move(receiver), std::move(text)});
}

void DispatchDocument::queuePacket(Work& work, LineSource& source) {
  if (!source.HasPendingPacket()) return;
  work.sends.push_back({source.pendingReceiver_, source.pendingText_});
  source.ClearPending();
}

bool DispatchDocument::expandReceiver(std::string_view receiver, std::string& expanded, std::string& error) {
  expanded.assign(receiver);
  const bool fits = expandMessageText(variables(), expanded, error) != Expansion::TextTooLong;
  TrimSpaces(expanded);
  return fits;
}

// ---- Sending ----------------------------------------------------------------------------------

bool DispatchDocument::SendToPagingServer(std::string_view receiver, std::string_view text) {
  auto work = newWork(Work::Kind::Send);
  work->receiver.assign(receiver);
  work->line.assign(text);
  return enqueue(std::move(work));
}

void DispatchDocument::SendPendingPacket(LineSource& source) {
  auto work = newWork(Work::Kind::Packet);
  work->source = &source;
  enqueue(std::move(work));
}

void DispatchDocument::SendExpiredPacket(LineSource& source) {
  if (!source.PackTimerExpired()) return;
  if (const Lane* lane = laneOf(&source); lane != nullptr && lane->expiryQueued) return;
  auto work = newWork(Work::Kind::Packet);
  work->source = &source;
  work->expiry = true;
  enqueue(std::move(work));
}

void DispatchDocument::PostPagingCommand(std::string command) { QueryPagingServer(std::move(command), nullptr); }

void DispatchDocument::QueryPagingServer(std::string command, PagingReply done) {
  if (sender_) {
    sender_->post(std::move(command), std::move(done));
    return;
  }
  ImmediatePagingQuery(pagingServer())(std::move(command), std::move(done));
}

// Sends the queued texts of the work one after another: each is logged in red, then goes to
// the paging server; the next waits for the answer to the last.
void DispatchDocument::pumpSends(Work& work) {
  while (!work.sending && work.sendsWaiting()) {
    Work::Send send = std::move(work.sends[work.sent++]);
    if (!work.sendsWaiting()) {
      work.sends.clear();
      work.sent = 0;
    }
    if (dispatchSettings().ShowSentMessages) {
      auto& log = logDocument();
      log.SetLineAttribute(kColorSentText);
      log.AppendLine(sentPrefix(send.receiver), send.text);
      log.SetLineAttribute(kColorUnmatched);
    }
    work.sending = true;
    if (pagingGivenUp_) {
      sendDone(work, kPagingNotSent, false);
      continue;
    }
    std::string command = SendCommand(send.receiver, send.text);
    work.spareText = std::move(send.text);
    if (sender_) {
      sender_->post(std::move(command), [this, &work](platform::HRESULT hr, const std::string& reply) {
        sendDone(work, hr, platform::succeeded(hr) && IsSendAccepted(reply));
        runWork();
      });
      continue;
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
    sendDone(work, hr, accepted);
  }
}

// "Message to <receiver>: " in the current language; formatted again only when the text or the
// receiver differs from the last send's.
const std::string& DispatchDocument::sentPrefix(const std::string& receiver) {
  std::string format = LoadString(strings::kMessageTo);
  if (format != sentPrefix_.format || receiver != sentPrefix_.receiver) {
    sentPrefix_.text = formatTable(format, {receiver});
    sentPrefix_.format = std::move(format);
    sentPrefix_.receiver = receiver;
  }
  return sentPrefix_.text;
}

// The answer to one send: a send the server did not take is logged on red and counted.
void DispatchDocument::sendDone(Work& work, platform::HRESULT hr, bool accepted) {
  work.sending = false;
  if (accepted) return;
  work.failed = true;
  auto& log = logDocument();
  log.SetLineAttribute(kColorSendError);
  // A command that timed out is with the server, which may still run it: not said to be lost.
  const uint32_t text = hr == platform::RPC_E_TIMEOUT ? strings::kSendUnanswered : strings::kSendError;
  log.AppendLine(formatTable(LoadString(text), {static_cast<uint32_t>(hr)}));
  // Back to black, as after a sent text, so that the next line does not start red.
  log.SetLineAttribute(kColorUnmatched);
  ++counters_.sendErrors;
  OnCountersChanged();
}

// ---- The sending thread -----------------------------------------------------------------------

void DispatchDocument::StartSendingThread(SorvaneFactory factory) {
  if (sender_) return;
  sender_ = std::make_unique<PagingSender>(std::move(factory));
  // Once in red when the server has not answered for 10 s, once when it answers again.
  sender_->setSilenceNotice([this](bool silent) {
    writeLog(kColorSentText, silent ? formatTable(LoadString(strings::kPagingSilent), {kPagingSilenceMs / 1000})
                                    : LoadString(strings::kPagingAnswers));
    logDocument().SetLineAttribute(kColorUnmatched);
  });
}

int DispatchDocument::pagingResultFd() const { return sender_ ? sender_->notifyFd() : -1; }

void DispatchDocument::DeliverPagingResults() {
  // While the server answers within a moment, the lines waiting behind go on here, for one share
  // at most, before the window thread gets its turn again: returning to the event loop after
  // every answer would repaint the log once per line, and a burst would go no faster than the
  // window paints.
  constexpr uint32_t kAnswerWaitMs = 2;
  if (!running_) startShare();
  for (;;) {
    if (sender_) sender_->deliver();
    runWork();
    if (!sender_ || waiting_ == 0 || yielded_ || shareUsed()) return;
    if (!sender_->waitForResult(kAnswerWaitMs)) return;
  }
}

bool DispatchDocument::DispatchIdle() const { return waiting_ == 0 && (!sender_ || sender_->idle()); }

bool DispatchDocument::DrainPaging(uint32_t timeoutMs) {
  const uint32_t start = platform::tickCount();
  while (!DispatchIdle()) {
    const uint32_t elapsed = platform::tickCount() - start;
    if (elapsed >= timeoutMs) return false;
    if (yielded_) {
      ResumeWork();
      continue;
    }
    if (!sender_) return false;
    sender_->waitForResult(timeoutMs - elapsed);
    DeliverPagingResults();
  }
  return true;
}

// The program ends and the paging server has not answered in time: the send under way and every
// text still waiting are logged and counted as failed, so that the log never shows a text as
// sent that was not, nor an alarm line without the word of what became of it. The sending
// thread goes, so that no answer can come back to work that no longer exists.
void DispatchDocument::GiveUpPaging() {
  pagingGivenUp_ = true;
  // Every send fails at once from now on, so the work left goes fast; only lines that keep
  // handing in new ones would never end, and they get one last share.
  if (!running_) startShare(kGiveUpShareMs);
  // The send under way ends as unanswered (the server may still run it), those not begun as
  // not sent; each completion goes on with the work behind it.
  if (sender_) sender_->abandon();
  sender_.reset();
  if (running_) return;
  runWork();
  if (!yielded_) return;
  int32_t lines = 0;
  for (const Lane& lane : lanes_) {
    for (const Work* work = lane.head.get(); work != nullptr; work = work->nextInLane.get()) {
      if (work->kind == WorkKind::Line) ++lines;
    }
  }
  writeLog(kColorTemplateFailed, formatTable(LoadString(strings::kNotDispatchedAtEnd), {lines}));
  logDocument().SetLineAttribute(kColorUnmatched);
}

}  // namespace core
