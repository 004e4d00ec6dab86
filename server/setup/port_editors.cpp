/*
 * Converts the stored input sources and output ports into the values their editor dialogs show
 * (list indexes, texts and check boxes), and back again. Each `of` reads a record into values, and
 * each `applyTo` writes them into a record. `applyTo` leaves a field unchanged when its index or
 * text cannot be stored, and it keeps the MailFields bits that no check box shows. `SerialChoice`
 * carries the serial settings both ways. The free functions supply the combo-box item lists, the
 * baud conversion and the sorted output choices.
 */
#include "setup/port_editors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/string_table.h"
#include "platform/text.h"

namespace setup {

// Gives the position of a stored value in a list whose first entry stands for `first`, or -1 when
// it is outside the list's `count` entries. For example, Port 8 with first 0 and count 9 gives 8,
// and Port 9 gives -1. The subtraction is done in 64 bits, so `value - first` cannot overflow even
// for INT32_MIN.
int ListIndexOf(int32_t value, int32_t first, int count) {
  const int64_t index = int64_t{value} - first;
  return index >= 0 && index < count ? static_cast<int>(index) : -1;
}

std::vector<std::string> SourcePortItems() {
  std::vector<std::string> items;
  // COM1 to COM9 at indexes 0 to 8, which are the stored port numbers that `ListIndexOf(Port, 0,
  // 9)` expects.
  for (int i = 1; i <= 9; ++i) items.push_back("COM" + std::to_string(i));
  return items;
}

std::vector<std::string> OutputPortItems() {
  std::vector<std::string> items = SourcePortItems();
  // LPT1 to LPT3 come after the nine COM entries, so LPT1 is index 9 and the list has the 12
  // entries that `ListIndexOf(output.Port, 0, 12)` expects.
  for (int i = 1; i <= 3; ++i) items.push_back("LPT" + std::to_string(i));
  return items;
}

std::vector<std::string> BaudItems() { return {"2400", "4800", "9600", "19200", "38400", "57600"}; }
std::vector<std::string> DataBitItems() { return {"5", "6", "7", "8"}; }
std::vector<std::string> StopBitItems() { return {"1", "2"}; }

int32_t BaudOf(const std::string& text) {
  // Base 0 accepts decimal, octal with a leading 0 and hex with 0x, skips leading blanks and
  // ignores trailing text. For example, "0x2580" gives 9600, "010" gives 8, " 2400 " gives 2400,
  // and "fast" gives 0.
  const long long value = std::strtoll(text.c_str(), nullptr, 0);
  // Clamps to the int32 range instead of letting the cast wrap.
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

std::vector<OutputChoice> OutputChoices(const core::COutPortArray& outputs) {
  // The first entry is the no-output text with id 0, the OutId that means no output. It is sorted
  // along with the others, so its place depends on its text.
  std::vector<OutputChoice> choices{{platform::strings().load(kStringNoOutput), 0}};
  for (const auto& output : outputs) choices.push_back({output->DescribeOutput(false), output->Id});
  // Compares case-insensitively through the Windows-1252 upper case, so "alpha" comes before
  // "Zeta". Being stable, it keeps equal texts in the order they were added.
  std::stable_sort(choices.begin(), choices.end(), [](const OutputChoice& a, const OutputChoice& b) {
    return platform::toUpper1252(a.text) < platform::toUpper1252(b.text);
  });
  return choices;
}

// ---- Sources ----------------------------------------------------------------------------------

SourceEditorValues SourceEditorValues::of(const core::CInPort& source, const core::COutPortArray& outputs) {
  SourceEditorValues v;
  v.Name = source.Name;
  const auto type = std::find(std::begin(kTypes), std::end(kTypes), source.Type);
  // -1 when the stored type has no entry in kTypes, such as kDde. `applyTo` then leaves the type
  // as it is.
  v.TypeIndex = type != std::end(kTypes) ? static_cast<int>(type - std::begin(kTypes)) : -1;
  v.Port = ListIndexOf(source.Port, 0, 9);
  v.Serial = SerialChoice::of(source);
  v.Protocol = ListIndexOf(source.Protocol, 0, 3);
  v.File = source.File;
  v.RemoveFile = source.RemoveFile;
  // Shown as text so that the dialog can hold anything the user types. Only `applyTo` checks it,
  // through `SocketPortValid`.
  v.SocketPort = std::to_string(source.SocketPort);
  v.MailServer = source.MailServer;
  v.MailUser = source.MailUser;
  v.MailPassword = source.MailPassword;
  // Bits 0x1 to 0x10 map to the five check boxes. Any other bit, such as 0x20, is not shown but
  // survives `applyTo`.
  v.MailSubject = source.MailFields & 0x1;
  v.MailBody = source.MailFields & 0x2;
  v.MailFrom = source.MailFields & 0x4;
  v.MailTo = source.MailFields & 0x8;
  v.MailOneLine = source.MailFields & 0x10;
  // An OutId that names no existing output shows as 0 (none), so `applyTo` then stores 0.
  v.OutId = outputs.FindById(source.OutId) != nullptr ? source.OutId : 0;
  return v;
}

bool SourceEditorValues::SocketPortValid() const {
  // An integer as the dialog framework takes one: blanks around an optional sign and digits.
  const char* text = SocketPort.c_str();
  char* end = nullptr;
  errno = 0;
  // Base 10 skips leading blanks and takes an optional sign. `end == text` means no digits were
  // read. ERANGE and the int32 bounds reject values such as "99999999999", also where long is 64
  // bits.
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Only blanks and tabs may follow the digits, so "110 " passes while "25a" and "1.5" fail.
  return *end == '\0';
}

void SourceEditorValues::applyTo(core::CInPort& source) const {
  source.Name = Name;
  if (TypeIndex >= 0 && TypeIndex < static_cast<int>(std::size(kTypes))) source.Type = kTypes[TypeIndex];
  source.Port = ListValueOf(Port, 0, source.Port);
  Serial.applyTo(source);
  source.Protocol = ListValueOf(Protocol, 0, source.Protocol);
  source.File = File;
  source.RemoveFile = RemoveFile;
  // Invalid text keeps the stored port. Valid text is already known to fit int32, so the cast
  // cannot truncate.
  if (SocketPortValid()) source.SocketPort = static_cast<int32_t>(std::strtol(SocketPort.c_str(), nullptr, 10));
  source.MailServer = MailServer;
  source.MailUser = MailUser;
  source.MailPassword = MailPassword;
  constexpr int32_t kShown = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;
  // Clears only the five shown bits and then sets them from the check boxes. For example, 0x21
  // with Subject off and To on becomes 0x20 | 0x8 = 0x28.
  source.MailFields = (source.MailFields & ~kShown) | (MailSubject ? 0x1 : 0) | (MailBody ? 0x2 : 0) |
                      (MailFrom ? 0x4 : 0) | (MailTo ? 0x8 : 0) | (MailOneLine ? 0x10 : 0);
  source.OutId = OutId;
}

// ---- Outputs ----------------------------------------------------------------------------------

OutputEditorValues OutputEditorValues::of(const core::COutPort& output) {
  OutputEditorValues v;
  v.Name = output.Name;
  // Any Dest other than kDestFile shows as a port, and `applyTo` then stores kDestPort.
  v.ToFile = output.Dest == core::COutPort::kDestFile;
  v.Port = ListIndexOf(output.Port, 0, 12);
  v.Serial = SerialChoice::of(output);
  v.File = output.File;
  // Any nonzero FileMode shows as checked, while `applyTo` writes only 1 or 0.
  v.CloseFileEveryMessage = output.FileMode != 0;
  return v;
}

void OutputEditorValues::applyTo(core::COutPort& output) const {
  output.Name = Name;
  output.Dest = ToFile ? core::COutPort::kDestFile : core::COutPort::kDestPort;
  output.Port = ListValueOf(Port, 0, output.Port);
  Serial.applyTo(output);
  output.File = File;
  output.FileMode = CloseFileEveryMessage ? 1 : 0;
}

// The serial lists apply to COM entries only. With the test's expectations, index 8 (COM9) enables
// them and 9 (LPT1) or -1 does not.
bool SerialListsEnabled(int portIndex) { return portIndex >= 0 && portIndex <= core::COutPort::kLastComPort; }

}  // namespace setup
