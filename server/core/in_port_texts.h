// What sources and outputs share when they open ports: the serial parameter record they fill,
// the texts of their message boxes, and the trace of received bytes. Private to server/core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commlib/serial.h"

namespace core::port_texts {

// Why SerOpen failed, for the second line of the message box: one of strings 21 to 25 for an
// error word of exactly 1, 2, 4, 8 or 16, else string 20 with the word in hex.
std::string serialErrorReason(uint32_t error);

// The serial record that sources and outputs fill: COM port+1 (port is the configured 0-based
// number), the configured line settings, XON 17,
// XOFF 19, both queues of queueSize bytes and flow limits of 128. The parity is the letter at
// index parity of "NEOMS"; an index outside the letters gives a letter that SerOpen refuses to
// take as it is, so such an open fails with its error code rather than picking an arbitrary
// byte. Values that do not fit a field of the record are made out of range for it likewise.
SerialParams serialRecord(int32_t port, int32_t baud, int32_t dataBit, int32_t parity, int32_t stopBit,
                          int32_t mode, uint32_t queueSize);

// Opens COM port+1 with that record (SerOpen): the port number SerOpen gave (kept by the caller
// even on failure, as a port opened with corrections only is open), and its error word in error.
// On success DTR is raised. failure is the text for the message box when error is not 0: the
// string-table text textId with "COMn" (or name when given), then the reason.
int32_t openSerialPort(int32_t port, int32_t baud, int32_t dataBit, int32_t parity, int32_t stopBit, int32_t mode,
                       uint32_t queueSize, uint32_t& error);
std::string serialOpenFailure(uint32_t textId, const std::string& name, uint32_t error);


// Sends a received byte to the trace viewer when it asks for serial data in detail (mask bits
// 0x1 and 0x800000 both set).
void traceReceivedByte(uint8_t byte);

}  // namespace core::port_texts
