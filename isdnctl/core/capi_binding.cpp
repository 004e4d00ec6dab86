#include "isdnctl/capi_binding.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dynlib.h"

namespace quandel {
namespace {

// The entry points as libcapi20 declares them.
struct CapiEntryPoints {
  unsigned (*isInstalled)(void) = nullptr;
  unsigned (*registerApplication)(unsigned, unsigned, unsigned, unsigned*) = nullptr;
  unsigned (*release)(unsigned) = nullptr;
  unsigned (*putMessage)(unsigned, unsigned char*) = nullptr;
  unsigned (*getMessage)(unsigned, unsigned char**) = nullptr;
  unsigned (*waitForMessage)(unsigned, struct timeval*) = nullptr;
  unsigned char* (*getManufacturer)(unsigned, unsigned char*) = nullptr;
  unsigned char* (*getVersion)(unsigned, unsigned char*) = nullptr;
  unsigned char* (*getSerialNumber)(unsigned, unsigned char*) = nullptr;
  unsigned (*getProfile)(unsigned, unsigned char*) = nullptr;
  unsigned (*encode)(_cmsg*, unsigned char*) = nullptr;
  unsigned (*decode)(_cmsg*, unsigned char*) = nullptr;
};

// The one binding of the process, as the driver library is loaded once per process. Touched
// on the control's window thread only.
struct CapiBinding {
  platform::DynamicLibrary library;
  CapiEntryPoints entry;
  std::string error;
  // Each outgoing message is encoded here just before it is put.
  std::array<unsigned char, SEND_BUFSIZ> sendBuffer{};
};

CapiBinding& binding() {
  static CapiBinding instance;
  return instance;
}

template <typename F>
void bindEntry(const platform::DynamicLibrary& library, F& entry, const char* name) {
  entry = library.function<F>(name);
}

// Every struct the message refers to, prefix included: a bound for the encoded size.
size_t structBytes(const _cmsg& m) {
  size_t total = 0;
  for (const _cstruct s : {m.B1configuration, m.B2configuration, m.B3configuration, m.BC, m.BChannelinformation,
                           m.CalledPartyNumber, m.CalledPartySubaddress, m.CallingPartyNumber,
                           m.CallingPartySubaddress, m.ConnectedNumber, m.ConnectedSubaddress,
                           m.FacilityConfirmationParameter, m.Facilitydataarray, m.FacilityIndicationParameter,
                           m.FacilityRequestParameter, m.FacilityResponseParameters, m.Globalconfiguration, m.HLC,
                           m.InfoElement, m.Keypadfacility, m.LLC, m.ManuData, m.NCPI, m.Useruserdata,
                           m.SendingComplete}) {
    if (!s) continue;
    total += s[0] == 0xFF ? 3 + (s[1] | (s[2] << 8)) : 1 + s[0];
  }
  return total;
}

// Room for the head and every fixed-size parameter of the longest message.
constexpr size_t kFixedBytesBound = 128;

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint64_t readU64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The data block a DATA_B3_IND points at (its 64-bit pointer after the fixed parameters).
// A block that cannot be taken is left out with a note; the indication itself still arrives,
// so that it is answered and the driver can reuse the block.
std::span<const uint8_t> dataBlockOf(const uint8_t* raw, size_t declared, std::string& note) {
  if (raw[4] != CAPI_DATA_B3 || raw[5] != CAPI_IND || declared < 30) return {};
  const size_t length = readU16(raw + 16);
  const auto* block = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(readU64(raw + 22)));
  if (length == 0) return {};
  if (length > kCapiB3BlockSize) {
    note = "data block longer than registered, dropped";
    return {};
  }
  if (!block) {
    note = "data block missing";
    return {};
  }
  return {block, length};
}

// "command/subcommand, length n: " for a trace line about a message from the driver; the pair
// is read only from a message long enough to hold it.
std::string describe(const uint8_t* raw) {
  char head[48] = "";
  if (raw && readU16(raw) >= 12) {
    std::snprintf(head, sizeof head, "%02X/%02X, length %u: ", raw[4], raw[5], readU16(raw));
  } else if (raw) {
    std::snprintf(head, sizeof head, "length %u: ", readU16(raw));
  }
  return head;
}

// libcapi20 writes its debug lines (ten for each install check on a machine without a device)
// to the process's stderr unless its trace level is 0; the level starts at 255. Its own switch
// silences it before the first call, so nothing of another thread's output is touched. A
// TRACELEVEL in the user's or the system's CAPI configuration, read at the library's first
// call, still wins: whoever sets it asked for the lines.
void quietLibrary(const platform::DynamicLibrary& library) {
  if (const auto setTraceLevel = library.function<void (*)(int)>("capi20ext_set_tracelevel")) setTraceLevel(0);
}

// A DISCONNECT_IND whose head is whole but whose reason is cut short (or followed by bytes that
// make no sense) still says which call the network has released, and the driver waits for its
// response: dropped, it would leave the call ringing (or waiting) until our own time-out. It is
// taken with its reason when that is whole, else with 0, "no cause available".
bool takeReleaseWithoutReason(const unsigned char* raw, size_t declared, CapiMessage& message, CapiMessage::Decoder decode) {
  constexpr size_t kHead = 12;  // length, application, command, subcommand, number, PLCI
  if (declared < kHead || raw[4] != CAPI_DISCONNECT || raw[5] != CAPI_IND) return false;
  std::array<uint8_t, kHead + 2> whole{};
  std::memcpy(whole.data(), raw, declared >= whole.size() ? whole.size() : kHead);
  whole[0] = static_cast<uint8_t>(whole.size());
  whole[1] = 0;
  std::string reason;
  return message.takeFromDriver(whole, {}, decode, reason);
}

}  // namespace

std::string CapiLibraryPath() {
  const char* configured = std::getenv("QUANDEL_CAPI_LIB");
  return configured && *configured ? configured : kCapiDefaultLibrary;
}

const std::string& CapiBindError() { return binding().error; }

bool CapiBind() {
  CapiBinding& b = binding();
  if (b.library) return true;
  b.entry = {};
  b.library = platform::DynamicLibrary::open(CapiLibraryPath());
  b.error = b.library.error();
  if (!b.library) return false;
  bindEntry(b.library, b.entry.isInstalled, "capi20_isinstalled");
  bindEntry(b.library, b.entry.registerApplication, "capi20_register");
  bindEntry(b.library, b.entry.release, "capi20_release");
  bindEntry(b.library, b.entry.putMessage, "capi20_put_message");
  bindEntry(b.library, b.entry.getMessage, "capi20_get_message");
  bindEntry(b.library, b.entry.waitForMessage, "capi20_waitformessage");
  bindEntry(b.library, b.entry.getManufacturer, "capi20_get_manufacturer");
  bindEntry(b.library, b.entry.getVersion, "capi20_get_version");
  bindEntry(b.library, b.entry.getSerialNumber, "capi20_get_serial_number");
  bindEntry(b.library, b.entry.getProfile, "capi20_get_profile");
  bindEntry(b.library, b.entry.encode, "capi_cmsg2message");
  bindEntry(b.library, b.entry.decode, "capi_message2cmsg");
  quietLibrary(b.library);
  return true;
}

void CapiUnbind() {
  CapiBinding& b = binding();
  b.entry = {};
  b.library.close();
  b.error.clear();
}

bool CapiIsInstalled() {
  const CapiEntryPoints& e = binding().entry;
  // Without the converters no message could be built or read: as good as no driver.
  if (!e.isInstalled || !e.encode || !e.decode) return false;
  return e.isInstalled() == 0;
}

uint32_t CapiRegister(uint32_t /*messageBufferSize*/, uint32_t logicalConnections, uint32_t b3Blocks,
                      uint32_t b3BlockSize, uint32_t& error) {
  const CapiEntryPoints& e = binding().entry;
  if (!e.registerApplication) {
    error = kCapiNotInstalled;
    return 0;
  }
  unsigned applicationId = 0;
  error = e.registerApplication(logicalConnections, b3Blocks, b3BlockSize, &applicationId);
  return error == 0 ? applicationId : 0;
}

uint32_t CapiRelease(uint32_t applicationId) {
  const CapiEntryPoints& e = binding().entry;
  return e.release ? e.release(applicationId) : kCapiNotInstalled;
}

uint32_t CapiPut(const CapiMessage& message) {
  CapiBinding& b = binding();
  if (!b.entry.putMessage || !b.entry.encode) return kCapiNotInstalled;
  if (!IsCapiMessageKnown(message.command(), message.subcommand())) return kCapiIllegalCommand;
  if (structBytes(message.cmsg()) + kFixedBytesBound > b.sendBuffer.size()) return kCapiIllegalCommand;
  // The encoder keeps its working state in the structured message; work on a copy, so that the
  // caller's message stays as it was built.
  _cmsg working = message.cmsg();
  b.entry.encode(&working, b.sendBuffer.data());
  return b.entry.putMessage(message.cmsg().ApplId, b.sendBuffer.data());
}

uint32_t CapiGet(uint32_t applicationId, CapiMessage& message, std::string* dropped) {
  const CapiEntryPoints& e = binding().entry;
  if (!e.getMessage || !e.decode) return kCapiNotInstalled;
  unsigned char* raw = nullptr;
  const uint32_t info = e.getMessage(applicationId, &raw);
  if (info != 0) return info;
  std::string reason;
  if (!raw) {
    reason = "no message";
  } else {
    // The declared length bounds every read of the driver's buffer.
    const size_t declared = readU16(raw);
    if (declared < 12) {
      reason = "shorter than a message head";
    } else if (declared > kCapiMaxMessageLength) {
      reason = "longer than a message may be";
    } else {
      std::string note;
      const auto block = dataBlockOf(raw, declared, note);
      if (message.takeFromDriver({raw, declared}, block, e.decode, reason)) {
        if (dropped) *dropped = note.empty() ? std::string() : describe(raw) + note;
        return 0;
      }
      if (takeReleaseWithoutReason(raw, declared, message, e.decode)) {
        if (dropped) *dropped = describe(raw) + reason + "; taken as the release of its call";
        return 0;
      }
    }
  }
  if (dropped) *dropped = describe(raw) + reason;
  return kCapiIllegalCommand;
}

uint32_t CapiGetProfile(uint32_t controller, uint8_t (&profile)[64]) {
  const CapiEntryPoints& e = binding().entry;
  if (!e.getProfile) return kCapiNotInstalled;
  std::memset(profile, 0, sizeof profile);
  return e.getProfile(controller, profile);
}

}  // namespace quandel
