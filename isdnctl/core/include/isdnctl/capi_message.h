// One CAPI 2.0 message in its structured form: libcapi20's _cmsg (header, one field per CAPI
// parameter, structs as pointers to length-prefixed bytes, absent = null), together with the
// bytes its struct pointers point into, so that a message owns everything it refers to.
//
// Messages from the driver are checked before the library's decoder sees them: only the
// command/subcommand pairs of CAPI 2.0 are accepted (the decoder crashes on others), and every
// parameter must lie inside the length the message declares (the decoder does not look).
//
// Owned by one thread (the control's window thread).
#pragma once

#include <capi20.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quandel {

// The longest message accepted from the driver, and the largest received data block (the B3
// block size the session registers with).
inline constexpr size_t kCapiMaxMessageLength = 2048;
inline constexpr size_t kCapiB3BlockSize = 2048;

class CapiMessage {
 public:
  CapiMessage() { clear(); }
  CapiMessage(const CapiMessage&) = delete;
  CapiMessage& operator=(const CapiMessage&) = delete;

  _cmsg& cmsg() { return cmsg_; }
  const _cmsg& cmsg() const { return cmsg_; }

  // Empties every field (the B protocol and additional info absent) and forgets the owned bytes.
  void clear();
  // clear(), then the header: application id, command, subcommand, message number, address.
  void header(uint16_t applicationId, uint8_t command, uint8_t subcommand, uint16_t number, uint32_t address);

  // A struct owned by this message, for a _cstruct field: a length byte and the bytes. Content
  // of 255 bytes or more is written with the escape 0xFF and a 16-bit length.
  _cstruct addStruct(std::span<const uint8_t> content);
  _cstruct addStruct(std::string_view content);

  uint8_t command() const { return cmsg_.Command; }
  uint8_t subcommand() const { return cmsg_.Subcommand; }
  bool is(uint8_t command, uint8_t subcommand) const { return cmsg_.Command == command && cmsg_.Subcommand == subcommand; }
  uint32_t address() const { return cmsg_.adr.adrController; }
  // The PLCI part of the address (controller and PLCI bytes).
  uint32_t plci() const { return cmsg_.adr.adrPLCI & 0xFFFF; }

  // The received data block of a DATA_B3_IND (copied out of the driver's buffer).
  const std::vector<uint8_t>& data() const { return data_; }

  // Checks a message as the driver delivered it and takes it over: bytes are exactly the
  // declared length; dataBlock, for a DATA_B3_IND, the data it points at. On success the
  // message holds the decoded form; on failure it is unchanged and reason says why.
  using Decoder = unsigned (*)(_cmsg*, unsigned char*);
  bool takeFromDriver(std::span<const uint8_t> bytes, std::span<const uint8_t> dataBlock, Decoder decode,
                      std::string& reason);

 private:
  _cmsg cmsg_;
  std::vector<uint8_t> wire_;                         // the checked bytes a decoded message points into
  std::vector<std::unique_ptr<uint8_t[]>> structs_;  // structs of a message being built
  std::vector<uint8_t> data_;
};

// Whether the pair is a CAPI 2.0 message the library's converters know.
bool IsCapiMessageKnown(uint8_t command, uint8_t subcommand);

// Checks the byte form (exactly its declared length) against the parameters of its pair and
// writes the form the library's decoder reads: every parameter present and inside the message.
// The last struct of a B protocol (global configuration) and of additional info (sending
// complete), which older drivers leave out, is supplied empty; whole structs after the last
// parameter (appended by later editions) are left out. False with a reason otherwise.
bool NormalizeCapiMessage(std::span<const uint8_t> bytes, std::vector<uint8_t>& out, std::string& reason);

// The command's name for trace lines ("CONNECT_B3", or "[%02X]" for others) and the
// subcommand's ("_REQ", or "[%02X]").
std::string CapiCommandName(uint8_t command);
std::string CapiSubcommandName(uint8_t subcommand);

// The length-prefixed content of a received struct (empty for null), never past its length.
std::span<const uint8_t> CapiStructContent(const _cstruct value);

}  // namespace quandel
