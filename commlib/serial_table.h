// The library's table of open COM ports, and the serial family's part of attach and detach.
#pragma once

#include <cstdint>
#include <memory>

namespace vesk {

class SerialPort;

// Library attach: closes what an earlier attach left open, empties the line monitor and takes
// the recording state from the trace mask.
void initSerialTable();
// Last detach: closes every port that is still open.
void closeSerialTable();

// The open port with this number (1 to 32), or null.
std::shared_ptr<SerialPort> findSerialPort(int32_t port);

}  // namespace vesk
