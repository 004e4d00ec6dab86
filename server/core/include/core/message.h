// A configured message: the triggers that recognise a line, and the receiver and text template
// the line becomes. Messages live in the document's message array from one configuration read
// to the next; they are read, matched and edited on the window thread only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace core {

class CMessage {
 public:
  static constexpr int kMidTriggers = 3;
  // Row texts of the message lists cut the name and the triggers to these lengths.
  static constexpr size_t kDescribedName = 20;
  static constexpr size_t kDescribedTriggers = 25;

  CMessage() = default;
  // Copies the configured fields. The triggers are compiled again from them, so a copy never
  // matches differently from its original.
  CMessage(const CMessage& other);
  CMessage& operator=(const CMessage& other);
  CMessage(CMessage&&) noexcept = default;
  CMessage& operator=(CMessage&&) noexcept = default;

  // Builds the compiled triggers from the configured fields: escapes decoded, upper-cased when
  // not case-sensitive, and the wildcard mask of the left trigger. Call after every change.
  void CompileTriggers();

  // True when every mid trigger occurs in the line and the line starts with the left trigger,
  // '?' of the left trigger standing for any character.
  bool MatchLine(std::string_view line) const;
  // The same with the line upper-cased (Windows-1252) already, for a caller that matches one
  // line against many messages; upperLine is used only when the message is not case-sensitive.
  bool MatchLine(std::string_view line, std::string_view upperLine) const {
    const std::string_view text = CaseSensitive ? line : upperLine;
    if (left_.size() > text.size()) return false;
    // Most lines differ from a trigger in their first bytes: one 64-bit compare rules them out.
    if (text.size() >= 8) {
      uint64_t start;
      std::memcpy(&start, text.data(), sizeof start);
      if (((start ^ prefix_) & prefixMask_) != 0) return false;
    }
    return matchRest(text);
  }

  // The row text of the message lists: the name (cut), a TAB, the triggers (cut).
  std::string DescribeMessage() const;

  const std::string& compiledLeftTrigger() const { return left_; }
  // One character per character of the compiled left trigger: '0' at a wildcard, '1' elsewhere.
  const std::string& wildcardMask() const { return mask_; }
  const std::string& compiledMidTrigger(int index) const { return mids_[static_cast<size_t>(index)]; }

  // A count that changes whenever the compiled triggers of any message may have changed, or a
  // message moved (compiled, copied, moved, assigned): an index of an array of messages built
  // at one count still fits the array while the count and the array's place and size stay.
  static uint64_t triggersGeneration() { return generation_.load(std::memory_order_relaxed); }

  // Configured fields, with the configuration's defaults.
  std::string Name;
  std::string Receiver;  // receiver template; empty: the line is only logged
  std::string Text;      // message-text template; empty: the line itself is sent
  std::string LeftTrigger;
  std::array<std::string, kMidTriggers> MidTrigger;
  bool CaseSensitive = true;
  bool ContinueChecking = false;
  bool PackMessages = false;
  bool Active = true;

 private:
  // Moves along with the message and counts the move (the defaulted moves stay complete).
  struct Stamp {
    Stamp() = default;
    Stamp(const Stamp&) { bump(); }
    Stamp(Stamp&&) noexcept { bump(); }
    Stamp& operator=(const Stamp&) {
      bump();
      return *this;
    }
    Stamp& operator=(Stamp&&) noexcept {
      bump();
      return *this;
    }
  };
  static void bump() { generation_.fetch_add(1, std::memory_order_relaxed); }
  static inline std::atomic<uint64_t> generation_{0};

  bool matchRest(std::string_view text) const;

  std::string left_;
  std::string mask_;
  bool hasWildcards_ = false;
  // The first up to 8 bytes of the compiled left trigger, and a mask of those that must match
  // (not wildcards): most lines are told apart by one 64-bit compare.
  uint64_t prefix_ = 0;
  uint64_t prefixMask_ = 0;
  std::array<std::string, kMidTriggers> mids_;
  Stamp stamp_;
};

// The document's messages in configuration order.
using CMessageArray = std::vector<CMessage>;

// The character a backslash escape at text[at] (the character after the backslash) stands for;
// at is moved past the characters it consumed. Used for triggers.
char DecodeEscape(std::string_view text, size_t& at);

}  // namespace core
