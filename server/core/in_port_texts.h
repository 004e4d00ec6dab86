// What sources and outputs share when they open ports: the serial parameter record they fill,
// the texts of their message boxes, and the trace of received bytes. Private to server/core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commlib/serial.h"

namespace core::port_texts {

// The line settings of a source or output as configured: port is the 0-based COM number, parity
// the index into "NEOMS", mode the handshake.
struct SerialSettings {
  int32_t port = 0;
  int32_t baud = 9600;
  int32_t dataBit = 8;
  int32_t parity = 0;
  int32_t stopBit = 1;
  int32_t mode = 1;
};

// The serial record that sources and outputs fill: COM port+1, the configured line settings,
// XON 17, XOFF 19, both queues of queueSize bytes and flow limits of 128. The parity is the
// letter at index parity of "NEOMS"; an index outside the letters gives a letter that SerOpen
// refuses to take as it is, so such an open fails with its reason rather than picking an
// arbitrary byte. Values that do not fit a field of the record are made out of range for it
// likewise.
SerialParams serialRecord(const SerialSettings& settings, uint32_t queueSize);

// Opens COM port+1 with that record (SerOpen): the port number SerOpen gave (kept by the caller
// even on failure, as a port opened with corrections only is open), and its error word in error.
// taken gets the record as SerOpen corrected it: what the port would use. On success DTR is
// raised.
int32_t openSerialPort(const SerialSettings& settings, uint32_t queueSize, uint32_t& error, SerialParams& taken);

// Why SerOpen gave the error word, one text for each reason: a fatal bit gives strings 21 to 25
// (string 20 with the word when several are set), and every setting the port had to round gives
// what was asked and what the port would use ("baud 56000 is not possible; the port would use
// 57600"). Bits of settings that sources and outputs never ask for give string 20 as well.
std::vector<std::string> serialFailureReasons(uint32_t error, const SerialSettings& asked, const SerialParams& taken);

// Which device a port name (COM3, LPT1:) stands for and where that comes from: "COM3 is the
// device /dev/ttyUSB0 (set in the ports file /etc/quillane/ports.cfg)." or "... (the ports file
// ... does not name it)." serialFailureReasons adds it when the device could not be opened.
std::string deviceReason(const std::string& name, const std::string& device);

// The reasons on one line, for the log.
std::string joinReasons(const std::vector<std::string>& reasons);
// The message box of a failed serial open: the string-table text textId with the port's name,
// then each reason on a line of its own.
std::string serialOpenFailure(uint32_t textId, const std::string& name, const std::vector<std::string>& reasons);

// Sends a received byte to the trace viewer when it asks for serial data in detail (mask bits
// 0x1 and 0x800000 both set).
void traceReceivedByte(uint8_t byte);

}  // namespace core::port_texts
