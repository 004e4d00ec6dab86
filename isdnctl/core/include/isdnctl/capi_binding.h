// The binding to the CAPI 2.0 driver library: libcapi20 (or the library named by
// $QUANDEL_CAPI_LIB) loaded at run time, its entry points bound by name into one process-wide
// table. Nothing links against libcapi20, so the control loads and reports "not installed"
// on a machine without it.
//
// On Linux the entry points differ from the other platform's: registering takes no message
// buffer size, the profile call takes the controller first, and a machine without a device
// answers 0x1009 at install and register time (libcapi20's own debug lines about it are
// switched off when it is bound). Besides the standard entry points the table
// holds the library's converters between the structured and the byte form of a message; they
// are only ever given messages that CapiMessage has checked (see capi_message.h).
//
// Used on the control's window thread only.
#pragma once

#include <cstdint>
#include <string>

#include "isdnctl/capi_message.h"

namespace quandel {

// CAPI 2.0 info values the binding itself answers.
inline constexpr uint32_t kCapiRegNotInstalled = 0x1009;
inline constexpr uint32_t kCapiNotInstalled = 0x1109;      // also: the entry point is missing
inline constexpr uint32_t kCapiIllegalCommand = 0x1102;    // a message we cannot encode
inline constexpr uint32_t kCapiReceiveQueueEmpty = 0x1104;

// The library loaded when neither the environment nor the caller names another.
inline constexpr const char* kCapiDefaultLibrary = "libcapi20.so.3";

// Loads the library and binds the entry points, once: a second call while bound does nothing.
// A library that cannot be loaded leaves every entry point null. Returns whether it loaded.
bool CapiBind();
// Releases the library and clears every entry point (the module's end).
void CapiUnbind();
// The library CapiBind loads: $QUANDEL_CAPI_LIB when set and not empty, else libcapi20.so.3.
std::string CapiLibraryPath();
// Why the last CapiBind could not load the library; empty after a load.
const std::string& CapiBindError();

// True when the install check exists and answers 0.
bool CapiIsInstalled();
// Registers an application; the application id, 0 on failure with the CAPI error word in
// error. The message buffer size has no counterpart on Linux and is not passed on.
uint32_t CapiRegister(uint32_t messageBufferSize, uint32_t logicalConnections, uint32_t b3Blocks,
                      uint32_t b3BlockSize, uint32_t& error);
uint32_t CapiRelease(uint32_t applicationId);
// Encodes the message (a pair on the whitelist only) and puts it: 0 when sent.
uint32_t CapiPut(const CapiMessage& message);
// Fetches one message: 0 when a message was fetched, which then replaces what message held.
// A message that fails the checks is dropped: the info is kCapiIllegalCommand, dropped receives
// the reason, and message is left as it was. A data indication whose block cannot be taken
// arrives without it, dropped then saying so.
uint32_t CapiGet(uint32_t applicationId, CapiMessage& message, std::string* dropped = nullptr);
// The 64-byte profile of a controller (0: the number of controllers in the first word).
uint32_t CapiGetProfile(uint32_t controller, uint8_t (&profile)[64]);

}  // namespace quandel
