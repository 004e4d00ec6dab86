/*
 * Converts the document's settings into the dialog's values and back: flags become bools, numbers
 * become decimal texts that AsciiToLong reads again on the way back, and the multi-line time-out
 * is shown in seconds but stored in milliseconds. Also supplies the fixed combo-box items and the
 * picture id for each check-box state.
 */
#include "setup/general_setup.h"

#include <climits>
#include <cstdlib>

namespace setup {

int32_t AsciiToLong(const std::string& text) {
  // strtoll skips leading blanks and stops at the first non-digit, so "12ab" is 12 and "abc" is 0;
  // a value beyond long long comes back as LLONG_MAX or LLONG_MIN and is clamped like any other,
  // e.g. "5000000000" gives 2147483647.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

GeneralSetupValues GeneralSetupValues::of(const core::KestrovaSettings& s) {
  GeneralSetupValues v;
  v.AutoActivate = s.AutoActivate != 0;
  // A stored charset outside 0..2 shows as radio 0, so one of the three buttons is always set;
  // applyTo then writes that 0 back.
  v.Charset = s.UsedCharset >= 0 && s.UsedCharset <= 2 ? s.UsedCharset : 0;
  v.ReplaceControlChars = s.ReplaceControlChars != 0;
  v.ShowInMessages = s.ShowInMessages != 0;
  v.ShowSentMessages = s.ShowSentMessages != 0;
  v.EndOfMessage = s.EndOfMessage;
  v.MaxMessageLength = std::to_string(s.MaxMessageLength);
  v.MaxPackedLength = std::to_string(s.MaxPackedLength);
  v.MoreLineMessages = s.MoreLineMessages != 0;
  // Whole seconds by truncation: 2500 ms shows as "2" and is written back as 2000.
  v.MultilineTimeout = std::to_string(s.MultilineTimeout / 1000);
  v.FilterEscapes = s.FilterEscapes != 0;
  v.RemoveLeadingSpaces = s.RemoveLeadingSpaces != 0;
  v.UseLineTimeout = s.UseLineTimeout != 0;
  v.LineTimeout = std::to_string(s.LineTimeout);
  return v;
}

void GeneralSetupValues::applyTo(core::KestrovaSettings& s) const {
  s.AutoActivate = AutoActivate;
  s.UsedCharset = Charset;
  s.ReplaceControlChars = ReplaceControlChars;
  s.ShowInMessages = ShowInMessages;
  s.ShowSentMessages = ShowSentMessages;
  s.EndOfMessage = EndOfMessage;
  s.MaxMessageLength = AsciiToLong(MaxMessageLength);
  s.MaxPackedLength = AsciiToLong(MaxPackedLength);
  s.MoreLineMessages = MoreLineMessages;
  // In 64 bits, so that a large number of seconds saturates instead of wrapping.
  const int64_t ms = int64_t{AsciiToLong(MultilineTimeout)} * 1000;
  s.MultilineTimeout = static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms < INT32_MIN ? INT32_MIN : ms);
  s.FilterEscapes = FilterEscapes;
  s.RemoveLeadingSpaces = RemoveLeadingSpaces;
  s.UseLineTimeout = UseLineTimeout;
  s.LineTimeout = AsciiToLong(LineTimeout);
}

std::vector<std::string> MultilineTimeoutItems() { return {"1", "2", "5", "10", "15", "20", "30"}; }

std::vector<std::string> LineTimeoutItems() { return {"100", "200", "500", "1000", "2000", "5000", "10000"}; }

int MultilinePicture(bool moreLineMessages) { return moreLineMessages ? 144 : 143; }
int EscapePicture(bool filterEscapes) { return filterEscapes ? 145 : 114; }
int ViewPicture(bool showIncoming, bool showSent) {
  if (showIncoming && showSent) return 127;
  if (showIncoming) return 213;
  if (showSent) return 212;
  return 214;
}
int LeadingSpacesPicture(bool removeLeadingSpaces) { return removeLeadingSpaces ? 216 : 215; }
int LineTimeoutPicture(bool useLineTimeout) { return useLineTimeout ? 217 : 218; }

MailServerValues MailServerValues::of(const core::KestrovaSettings& s) {
  // Braced in the order the fields are declared; reordering the struct's members would swap these
  // values.
  return {s.UseSubject != 0, s.UseBody != 0, s.PackBody != 0, s.IncMailFrom != 0, s.IncMailTo != 0};
}

void MailServerValues::applyTo(core::KestrovaSettings& s) const {
  s.UseSubject = UseSubject;
  s.UseBody = UseBody;
  s.PackBody = PackBody;
  s.IncMailFrom = IncMailFrom;
  s.IncMailTo = IncMailTo;
}

}  // namespace setup
