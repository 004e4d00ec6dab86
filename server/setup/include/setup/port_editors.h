// The source and output editors' models: one source's or output's values as the editors'
// controls show them (list indexes, texts), the value lists both editors share, the output
// choice of a source, and the conversions back. Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/in_port.h"
#include "core/out_port.h"

namespace setup {

// String ids of the editors' texts and value lists.
inline constexpr uint32_t kStringSourceFileTitle = 10;   // "Select Source File"
inline constexpr uint32_t kStringSourceFileFilter = 11;  // "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||"
inline constexpr uint32_t kStringOutputFileFilter = 14;
inline constexpr uint32_t kStringOutputFileTitle = 15;   // "Select Output Files"
inline constexpr uint32_t kStringNoOutput = 19;          // "<none>"
inline constexpr uint32_t kStringParityItems = 3101;     // "Keine,Gerade,..." in every language
inline constexpr uint32_t kStringHandshakeItems = 3102;  // "Kein,Hardware,XON/XOFF" in every language
inline constexpr uint32_t kStringProtocolItems = 3103;   // "None,Siedle VarioBus,Ilper iNET-500"
inline constexpr uint32_t kStringNotAnInteger = 3104;    // the refusal of a socket port that is no integer

// The lists shared by the editors.
std::vector<std::string> SourcePortItems();  // COM1 .. COM9
std::vector<std::string> OutputPortItems();  // COM1 .. COM9, LPT1 .. LPT3
std::vector<std::string> BaudItems();
std::vector<std::string> DataBitItems();
std::vector<std::string> StopBitItems();

// A baud text as strtol with base 0 reads it ("0x2580" is 9600); no number is 0.
int32_t BaudOf(const std::string& text);

// One item of a source's output choice: its text and the output Id it stands for (0: none).
struct OutputChoice {
  std::string text;
  int32_t id = 0;
};
// "<none>" and one item per output (its description), sorted as a sorted drop-down list sorts.
std::vector<OutputChoice> OutputChoices(const core::COutPortArray& outputs);

// The line settings both editors show in their lists 1001, 122, 123, 124 and 125: the baud rate
// as typed, the others as list indexes (-1 without a selection).
struct SerialChoice {
  std::string Baud = "9600";
  int DataBits = 3;
  int Parity = 0;
  int StopBits = 0;
  int Handshake = 1;

  // From a source's or an output's Baud, DataBit, Parity, StopBit and Mode.
  template <class Port>
  static SerialChoice of(const Port& port);
  // Back into them; an unselected list keeps the port's value.
  template <class Port>
  void applyTo(Port& port) const;
};

struct SourceEditorValues {
  // The source types the editor's radio buttons stand for, in their order.
  static constexpr int32_t kTypes[] = {core::CInPort::kSerial, core::CInPort::kFile, core::CInPort::kSocket,
                                       core::CInPort::kMailbox};

  std::string Name;
  int TypeIndex = 0;  // index into kTypes; -1 for a type without a radio button
  int Port = 0;  // list indexes, -1 without selection
  SerialChoice Serial;
  int Protocol = 0;
  std::string File;
  bool RemoveFile = false;
  std::string SocketPort = "0";
  std::string MailServer;
  std::string MailUser;
  std::string MailPassword;
  bool MailSubject = false;  // MailFields 0x1
  bool MailBody = false;     // 0x2
  bool MailOneLine = false;  // 0x10
  bool MailFrom = false;     // 0x4
  bool MailTo = false;       // 0x8
  int32_t OutId = 0;         // the chosen output, 0 for "<none>"

  // The values of a new source: serial, COM1, 9600 baud, 8 data bits, no parity, 1 stop bit,
  // hardware handshake, no protocol, socket port 0, no mail fields, no output.
  static SourceEditorValues ofNew() { return {}; }
  // An OutId that names no output of the list shows (and is stored) as "<none>".
  static SourceEditorValues of(const core::CInPort& source, const core::COutPortArray& outputs);
  // False, with the source unchanged, when the socket port is not an integer.
  bool SocketPortValid() const;
  // Copies the values into the source. A source whose type has no radio button keeps its type;
  // unselected lists keep the source's value; mail-field bits the editor does not show stay.
  void applyTo(core::CInPort& source) const;
};

struct OutputEditorValues {
  std::string Name;
  bool ToFile = false;  // Dest 2; else Dest 1 (port)
  int Port = 9;  // 0-11; LPT1 for a new output
  // A new output starts without a selection in all lists but the baud rate.
  SerialChoice Serial{"9600", -1, -1, -1, -1};
  std::string File;
  bool CloseFileEveryMessage = false;  // FileMode

  static OutputEditorValues ofNew() { return {}; }
  static OutputEditorValues of(const core::COutPort& output);
  // A list without a selection stores the output's value (a new output's defaults: 8 data bits,
  // no parity, 1 stop bit, hardware handshake), so the port always gets a valid record.
  void applyTo(core::COutPort& output) const;
};

// A list index of a stored value counted from first, or -1 when the value has no item.
int ListIndexOf(int32_t value, int32_t first, int count);
// The stored value of a list index; an unselected list keeps the value it had.
inline int32_t ListValueOf(int index, int32_t first, int32_t previous) { return index >= 0 ? first + index : previous; }

template <class Port>
SerialChoice SerialChoice::of(const Port& port) {
  return {std::to_string(port.Baud), ListIndexOf(port.DataBit, 5, 4), ListIndexOf(port.Parity, 0, 5),
          ListIndexOf(port.StopBit, 1, 2), ListIndexOf(port.Mode, 0, 3)};
}

template <class Port>
void SerialChoice::applyTo(Port& port) const {
  port.Baud = BaudOf(Baud);
  port.DataBit = ListValueOf(DataBits, 5, port.DataBit);
  port.Parity = ListValueOf(Parity, 0, port.Parity);
  port.StopBit = ListValueOf(StopBits, 1, port.StopBit);
  port.Mode = ListValueOf(Handshake, 0, port.Mode);
}

// The serial lists of the output editor are enabled only for a COM port.
bool SerialListsEnabled(int portIndex);

}  // namespace setup
