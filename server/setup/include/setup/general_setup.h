// The general settings dialog's model: the [Settings] values as the dialog's controls show them
// (numbers as texts, the multi-line time-out in whole seconds), their conversions back, the
// items of its combo boxes, and the pictures that follow the check boxes. Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/kestrova_doc.h"

namespace setup {

struct GeneralSetupValues {
  bool AutoActivate = false;
  int Charset = 0;  // radio index: 0 Windows (ANSI), 1 IBM-PC (MS-DOS), 2 DIN 66003
  bool ReplaceControlChars = false;
  bool ShowInMessages = true;
  bool ShowSentMessages = true;
  std::string EndOfMessage;  // the edit field of the combo box, escapes as typed
  std::string MaxMessageLength;
  std::string MaxPackedLength;
  bool MoreLineMessages = false;
  std::string MultilineTimeout;  // seconds
  bool FilterEscapes = false;
  bool RemoveLeadingSpaces = false;
  bool UseLineTimeout = false;
  std::string LineTimeout;  // ms

  static GeneralSetupValues of(const core::KestrovaSettings& settings);
  // Numbers as atol reads them: a text that is not a number is 0; the time-out in seconds
  // becomes milliseconds. Nothing is range-checked.
  void applyTo(core::KestrovaSettings& settings) const;
};

// String ids of the combo boxes' items and of the picture states.
inline constexpr uint32_t kStringEndOfMessageItems = 36;  // "\n,\r\n"

// The items of the time-out combo boxes.
std::vector<std::string> MultilineTimeoutItems();  // seconds
std::vector<std::string> LineTimeoutItems();       // ms

// The icon each picture control shows for the state of its group.
int MultilinePicture(bool moreLineMessages);                 // control 1019
int EscapePicture(bool filterEscapes);                       // control 1021
int ViewPicture(bool showIncoming, bool showSent);           // control 1039
int LeadingSpacesPicture(bool removeLeadingSpaces);          // control 1048
int LineTimeoutPicture(bool useLineTimeout);                 // control 1049

// The mail-server switches of [MailServer].
struct MailServerValues {
  bool UseSubject = true;
  bool UseBody = true;
  bool PackBody = false;
  bool IncMailFrom = false;
  bool IncMailTo = false;

  static MailServerValues of(const core::KestrovaSettings& settings);
  void applyTo(core::KestrovaSettings& settings) const;
};

// atol: leading blanks, a sign and decimal digits; anything else ends the number, nothing
// readable is 0. Saturated to 32 bits.
int32_t AsciiToLong(const std::string& text);

}  // namespace setup
