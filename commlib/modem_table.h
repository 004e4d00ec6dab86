// The library's table of modem ports, the modem family's part of attach and detach, and the
// seam through which the modem layer reaches the serial ports. Internal to Vesk3260.
#pragma once

#include <cstdint>

#include "commlib/serial.h"

namespace vesk {

// Library attach: every port detached, result texts set, queues, pauses and prompts cleared.
void initModemTable();
// Last detach: ModemClose for every attached port.
void closeModemTable();

// The serial calls the modem layer makes. The library's own goes to the Ser family; tests put
// a scripted port in its place.
class ModemSerialLink {
 public:
  virtual ~ModemSerialLink() = default;
  virtual int32_t open(SerialParams& params, uint32_t* error) = 0;
  virtual int32_t close(int32_t port) = 0;
  // Fills params (size preset by the caller); false when the port has none.
  virtual bool getParams(int32_t port, SerialParams& params) = 0;
  virtual int32_t receiveReady(int32_t port) = 0;
  virtual int32_t receiveChar(int32_t port) = 0;
  virtual void send(int32_t port, const char* bytes, int32_t count) = 0;
};

// Test seam: while alive, the modem layer talks to link instead of the Ser family. Only one at
// a time; install it while no other thread uses the modem family.
class ScopedModemSerialLink {
 public:
  explicit ScopedModemSerialLink(ModemSerialLink& link);
  ~ScopedModemSerialLink();
  ScopedModemSerialLink(const ScopedModemSerialLink&) = delete;
  ScopedModemSerialLink& operator=(const ScopedModemSerialLink&) = delete;

 private:
  ModemSerialLink* previous_;
};

}  // namespace vesk
