/*
 * Compiles a message's triggers and tests lines against them. compilePattern turns the left
 * trigger into bytes by decoding backslash escapes, marks each unescaped '?' as a wildcard in
 * mask_, and uppercases everything when the message is not case-sensitive. CompileTriggers packs
 * the first 8 compiled bytes and their mask into prefix_ and prefixMask_. matchRest checks the
 * rest of the left trigger and requires every non-empty mid trigger to appear somewhere in the
 * line. Copies rebuild this compiled state from the copied trigger sources.
 */
#include "core/message.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace core {
namespace {

// Digits at or above the base give -1, so '9' in base 8 gives -1.
int digitValue(char c, int base) {
  const int value = platform::hexDigitValue(c);
  return value < base ? value : -1;
}

// The leading digits of text read in base (as strtol reads them); 0 when there are none. Escapes
// with characters that are no digits of their base decode to what the digits before them give.
char leadingNumber(std::string_view text, int base) {
  // Only the low 8 bits are kept. The callers pass at most two hex digits, or three octal digits
  // led by 0-3, so the value stays at or below 255 (octal "377").
  unsigned value = 0;
  for (char c : text) {
    const int digit = digitValue(c, base);
    if (digit < 0) break;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  return static_cast<char>(value & 0xFF);
}

// The compiled form of one trigger, and with a mask the wildcard positions of it.
void compilePattern(std::string_view source, bool caseSensitive, std::string& compiled, std::string* mask) {
  compiled.clear();
  if (mask) mask->clear();
  for (size_t i = 0; i < source.size();) {
    const char c = source[i++];
    if (c == '\\') {
      if (i == source.size()) break;  // a final backslash stands for nothing
      // An escaped byte always counts as literal in the mask, so an escaped '?' is no wildcard.
      compiled += DecodeEscape(source, i);
      if (mask) *mask += '1';
    } else {
      compiled += c;
      if (mask) *mask += (c == '?') ? '0' : '1';
    }
  }
  // The uppercasing runs after decoding, so escaped letters are uppercased too.
  if (!caseSensitive) compiled = platform::toUpper1252(compiled);
}

std::string cut(const std::string& text, size_t length) {
  // With length 3, "abcdef" becomes "abc...", while "abc" stays as it is.
  return text.size() > length ? text.substr(0, length) + "..." : text;
}

}  // namespace

// at points just after the backslash and is left past the escape. "101" with at on '1' reads octal
// 101, giving 65, and at moves by 3. An 'x' or an octal start without two more characters returns
// that character alone.
char DecodeEscape(std::string_view text, size_t& at) {
  const char c = text[at];
  // Callers keep at below text.size(); compilePattern stops at a final backslash for this reason.
  const size_t after = text.size() - at - 1;  // characters after c
  switch (c) {
    case 'a': ++at; return 7;
    case 'b': ++at; return 8;
    case 'f': ++at; return 12;
    case 'n': ++at; return 10;
    case 'r': ++at; return 13;
    case 't': ++at; return 9;
    case 'v': ++at; return 11;
    case 'x':
    case 'X':
      if (after >= 2) {
        const char value = leadingNumber(text.substr(at + 1, 2), 16);
        at += 3;
        return value;
      }
      break;
    case '0': case '1': case '2': case '3':
      if (after >= 2) {
        const char value = leadingNumber(text.substr(at, 3), 8);
        at += 3;
        return value;
      }
      break;
    default:
      break;
  }
  ++at;
  return c;
}

CMessage::CMessage(const CMessage& other)
    : Name(other.Name),
      Receiver(other.Receiver),
      Text(other.Text),
      LeftTrigger(other.LeftTrigger),
      MidTrigger(other.MidTrigger),
      CaseSensitive(other.CaseSensitive),
      ContinueChecking(other.ContinueChecking),
      PackMessages(other.PackMessages),
      Active(other.Active) {
  // The compiled fields are not copied but rebuilt from the copied sources.
  CompileTriggers();
}

CMessage& CMessage::operator=(const CMessage& other) {
  if (this != &other) *this = CMessage(other);
  return *this;
}

void CMessage::CompileTriggers() {
  bump();
  compilePattern(LeftTrigger, CaseSensitive, left_, &mask_);
  // With no wildcard, matchRest can compare the rest of the trigger with one memcmp.
  hasWildcards_ = mask_.find('0') != std::string::npos;
  // The buffers are zero-filled, so a trigger shorter than 8 leaves the tail with mask 0. For
  // "AB?", the mask is FF FF 00 followed by zeros.
  unsigned char prefix[8] = {}, prefixMask[8] = {};
  for (size_t i = 0; i < left_.size() && i < 8; ++i) {
    prefix[i] = static_cast<unsigned char>(left_[i]);
    prefixMask[i] = mask_[i] == '1' ? 0xFF : 0;
  }
  std::memcpy(&prefix_, prefix, 8);
  std::memcpy(&prefixMask_, prefixMask, 8);
  for (int i = 0; i < kMidTriggers; ++i) compilePattern(MidTrigger[i], CaseSensitive, mids_[i], nullptr);
}

bool CMessage::MatchLine(std::string_view line) const {
  // A case-insensitive message matches an uppercased copy, because its triggers were compiled in
  // upper case.
  if (CaseSensitive) return MatchLine(line, line);
  const std::string upper = platform::toUpper1252(line);
  return MatchLine(line, upper);
}

// The left trigger after the first 8 bytes (all of it for a shorter line), then the mid triggers.
bool CMessage::matchRest(std::string_view text) const {
  const size_t n = left_.size();
  // For a trigger of 5 bytes and a line of 20 bytes, from is 5 and no left bytes remain to check.
  // A line under 8 bytes is checked from 0.
  const size_t from = text.size() >= 8 ? std::min<size_t>(n, 8) : 0;
  if (!hasWildcards_) {
    if (n > from && std::memcmp(text.data() + from, left_.data() + from, n - from) != 0) return false;
  } else {
    for (size_t i = from; i < n; ++i)
      if (mask_[i] == '1' && text[i] != left_[i]) return false;
  }
  for (const auto& mid : mids_)
    if (!mid.empty() && text.find(mid) == std::string_view::npos) return false;
  return true;
}

std::string CMessage::DescribeMessage() const {
  // The source triggers are shown, not the compiled ones.
  std::string triggers = LeftTrigger;
  for (const auto& mid : MidTrigger)
    if (!mid.empty()) triggers += " [" + mid + "]";
  return cut(Name, kDescribedName) + "\t" + cut(triggers, kDescribedTriggers);
}

}  // namespace core
