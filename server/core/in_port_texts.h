// What sources and outputs share when they open ports: the serial parameter record they fill,
// the texts of their message boxes, and the trace of received bytes. Private to server/core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commlib/serial.h"

namespace core::port_texts {

// String-table ids.
inline constexpr uint32_t kSourcePortFailed = 6;  // "The currently selected port as message source (%s) ..."
inline constexpr uint32_t kOutputPortFailed = 7;  // "... as message output (%s) could not be opened.\n"
inline constexpr uint32_t kPort = 16;             // "Port"
inline constexpr uint32_t kFile = 17;             // "File"
inline constexpr uint32_t kOutputFileFailed = 18; // "... file for message output (%1) could not be opened or created."
inline constexpr uint32_t kNoOutput = 19;         // "<none>"
inline constexpr uint32_t kErrorCode = 20;        // "Error code: %04X"
inline constexpr uint32_t kInvalidPort = 21;      // then 22 in use, 23 not available, 24 memory, 25 parameters
inline constexpr uint32_t kSocketPort = 31;       // "Socket Port"
inline constexpr uint32_t kMailbox = 32;          // "E-Mail (POP3)"

// A text of the process's string tables in the current language.
std::string loadText(uint32_t id);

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


// Sends a received byte to the trace viewer when it asks for serial data in detail (mask bits
// 0x1 and 0x800000 both set).
void traceReceivedByte(uint8_t byte);

}  // namespace core::port_texts
