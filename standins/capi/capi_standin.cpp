#include "standins/capi_standin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr unsigned kNotInstalledRegister = 0x1009;
constexpr unsigned kNotInstalled = 0x1109;
constexpr unsigned kIllegalApplication = 0x1101;
constexpr unsigned kQueueEmpty = 0x1104;
constexpr unsigned kIllegalController = 0x2002;

// Bytes with exactly the size asked for, so that the sanitizer sees every read past the end.
struct Buffer {
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;
  static Buffer of(const unsigned char* from, size_t size) {
    Buffer b;
    b.size = size;
    b.bytes = std::make_unique<unsigned char[]>(size);
    if (size) std::memcpy(b.bytes.get(), from, size);
    return b;
  }
};

struct Delivery {
  Buffer message;
  Buffer data;  // a DATA_B3_IND's block
};

// How the network releases a scripted call once the control has ignored or rejected it.
enum class Release { Whole, Malformed, Never };

// A scripted call that the network brings at its time.
struct ScriptedCall {
  std::chrono::steady_clock::time_point due;
  Delivery indication;
};

struct LoggedPut {
  Buffer bytes;
  _cmsg decoded;
};

struct State {
  bool installed = true;
  unsigned controllers = 1;
  uint32_t globalOptions = 0;
  bool autoConfirm = true;
  std::map<uint8_t, uint16_t> confirmInfo;
  unsigned failCount = 0;
  unsigned failInfo = 0;
  std::deque<Delivery> queue;
  Delivery current;  // the message handed out last; valid until the next fetch
  std::vector<std::unique_ptr<LoggedPut>> puts;
  std::set<unsigned> applications;
  unsigned nextApplication = 1;
  unsigned nextPlci = 1;
  unsigned nextNcci = 1;
  std::deque<ScriptedCall> scripted;       // calls of the script not yet due
  std::map<uint32_t, Release> releases;    // PLCI of a scripted call -> how it is released
  std::map<uint32_t, unsigned> hangUps;    // PLCI of a scripted call -> ms its caller lets it ring
  std::multimap<std::chrono::steady_clock::time_point, Delivery> hangingUp;  // releases of rung calls
};

State& state() {
  static State s;
  return s;
}

unsigned registeredApplication() {
  const State& s = state();
  return s.applications.empty() ? 1 : *s.applications.begin();
}

void setU64(unsigned char* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

Delivery encoded(const _cmsg& message, const unsigned char* data, size_t dataLength) {
  _cmsg working = message;
  if (working.ApplId == 0) working.ApplId = static_cast<_cword>(registeredApplication());
  unsigned char encoded[SEND_BUFSIZ];
  capi_cmsg2message(&working, encoded);
  const size_t length = encoded[0] | (encoded[1] << 8);
  Delivery delivery;
  delivery.message = Buffer::of(encoded, length);
  if (working.Command == CAPI_DATA_B3 && working.Subcommand == CAPI_IND && length >= 30) {
    delivery.data = Buffer::of(data, dataLength);
    setU64(delivery.message.bytes.get() + 22, reinterpret_cast<uintptr_t>(delivery.data.bytes.get()));
    delivery.message.bytes[16] = static_cast<unsigned char>(dataLength & 0xFF);
    delivery.message.bytes[17] = static_cast<unsigned char>(dataLength >> 8);
  }
  return delivery;
}

void queueEncoded(const _cmsg& message, const unsigned char* data, size_t dataLength) {
  state().queue.push_back(encoded(message, data, dataLength));
}

void confirm(const _cmsg& request, uint32_t address) {
  State& s = state();
  _cmsg conf;
  std::memset(&conf, 0, sizeof conf);
  conf.ApplId = request.ApplId;
  conf.Command = request.Command;
  conf.Subcommand = CAPI_CONF;
  conf.Messagenumber = request.Messagenumber;
  conf.adr.adrController = address;
  const auto info = s.confirmInfo.find(request.Command);
  conf.Info = info == s.confirmInfo.end() ? 0 : info->second;
  queueEncoded(conf, nullptr, 0);
}

void autoConfirm(const _cmsg& request) {
  State& s = state();
  if (!s.autoConfirm || request.Subcommand != CAPI_REQ) return;
  const uint32_t address = request.adr.adrController;
  switch (request.Command) {
    case CAPI_LISTEN:
    case CAPI_ALERT:
    case CAPI_DISCONNECT_B3:
    case CAPI_DISCONNECT:
      confirm(request, address);
      break;
    case CAPI_CONNECT:
      confirm(request, (address & 0x7F) | (s.nextPlci++ << 8));
      break;
    case CAPI_CONNECT_B3:
      confirm(request, (address & 0xFFFF) | (s.nextNcci++ << 16));
      break;
  }
}

// ---- Scripting from outside the process ----
// A test that drives a whole program cannot call the scripting functions. It sets
// CAPI_STANDIN_SCRIPT to a file name and writes (or renames) lines into that file:
//   connect_ind <cip> <called number> <calling number> [whole|malformed|never [<ms>]]
//                                                    ("-" for a number not sent)
//   pause <milliseconds>                             (the calls after it come that much later)
// The double takes the file away at the next fetch and brings the calls, each under a PLCI of
// its own, at their time. A call that is answered with a rejecting CONNECT_RESP is released as
// the network releases it (DISCONNECT_IND), unless its line says otherwise: "malformed" sends
// that release cut short before its reason, and "never" sends none. With <ms>, a call that the
// control alerts (ALERT_REQ: it rings) is hung up by its caller that long after the alert and
// released the same way; without, it rings until the control ends it. A DISCONNECT_REQ is
// confirmed and followed by the DISCONNECT_IND of its PLCI.
// CAPI_STANDIN_JOURNAL names a file that receives one line per message put.

const char* environmentFile(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

_cstruct numberStruct(std::deque<std::string>& kept, const std::string& prefix, const std::string& number) {
  if (number == "-") return nullptr;
  kept.push_back(std::string(1, static_cast<char>(prefix.size() + number.size())) + prefix + number);
  return reinterpret_cast<_cstruct>(kept.back().data());
}

Release releaseNamed(const std::string& name) {
  if (name == "malformed") return Release::Malformed;
  if (name == "never") return Release::Never;
  return Release::Whole;
}

// One connect_ind line: the call, due at its time.
void scriptCall(std::istringstream& fields, std::chrono::steady_clock::time_point due) {
  static unsigned nextCall = 0x80;
  std::string called, calling, release;
  unsigned cip = 0, rings = 0;
  if (!(fields >> cip >> called >> calling)) return;
  const bool hangsUp = static_cast<bool>(fields >> release >> rings);
  std::deque<std::string> kept;
  _cmsg m;
  std::memset(&m, 0, sizeof m);
  m.Command = CAPI_CONNECT;
  m.Subcommand = CAPI_IND;
  m.Messagenumber = static_cast<_cword>(nextCall);
  m.adr.adrPLCI = 1 | (nextCall++ << 8);
  m.CIPValue = static_cast<_cword>(cip);
  m.CalledPartyNumber = numberStruct(kept, "\x81", called);
  m.CallingPartyNumber = numberStruct(kept, std::string("\x21\x80", 2), calling);
  state().releases[m.adr.adrPLCI & 0xFFFF] = releaseNamed(release);
  if (hangsUp) state().hangUps[m.adr.adrPLCI & 0xFFFF] = rings;
  state().scripted.push_back({due, encoded(m, nullptr, 0)});
}

void takeScript() {
  const char* path = environmentFile("CAPI_STANDIN_SCRIPT");
  if (path == nullptr) return;
  const std::string taken = std::string(path) + ".taken";
  if (std::rename(path, taken.c_str()) != 0) return;
  std::ifstream in(taken);
  // A new script goes on after the calls of the last one that are still to come.
  State& s = state();
  auto due = std::chrono::steady_clock::now();
  if (!s.scripted.empty() && s.scripted.back().due > due) due = s.scripted.back().due;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "connect_ind") {
      scriptCall(fields, due);
    } else if (kind == "pause") {
      unsigned ms = 0;
      if (fields >> ms) due += std::chrono::milliseconds(ms);
    }
  }
  std::remove(taken.c_str());
}

// Moves the scripted calls and hang-ups whose time has come into the queue.
void bringDueCalls() {
  State& s = state();
  const auto now = std::chrono::steady_clock::now();
  while (!s.scripted.empty() && s.scripted.front().due <= now) {
    s.queue.push_back(std::move(s.scripted.front().indication));
    s.scripted.pop_front();
  }
  while (!s.hangingUp.empty() && s.hangingUp.begin()->first <= now) {
    s.queue.push_back(std::move(s.hangingUp.begin()->second));
    s.hangingUp.erase(s.hangingUp.begin());
  }
}

// The network's DISCONNECT_IND for a PLCI (whole, or cut short before its reason).
Delivery releaseOf(uint32_t plci, Release how) {
  _cmsg released;
  std::memset(&released, 0, sizeof released);
  released.Command = CAPI_DISCONNECT;
  released.Subcommand = CAPI_IND;
  released.adr.adrPLCI = plci;
  released.Reason = 0x3490;  // normal call clearing
  Delivery delivery = encoded(released, nullptr, 0);
  if (how == Release::Malformed) {
    delivery.message = Buffer::of(delivery.message.bytes.get(), delivery.message.size - 1);
    delivery.message.bytes[0] = static_cast<unsigned char>(delivery.message.size);
  }
  return delivery;
}

void release(uint32_t plci, Release how) {
  if (how != Release::Never) state().queue.push_back(releaseOf(plci, how));
}

Release scriptedRelease(uint32_t plci) {
  const auto scripted = state().releases.find(plci & 0xFFFF);
  return scripted == state().releases.end() ? Release::Whole : scripted->second;
}

void journalPut(const _cmsg& put) {
  if (environmentFile("CAPI_STANDIN_SCRIPT") != nullptr) {
    const uint32_t plci = put.adr.adrPLCI & 0xFFFF;
    if (put.Command == CAPI_CONNECT && put.Subcommand == CAPI_RESP && put.Reject != 0) {
      release(put.adr.adrPLCI, scriptedRelease(plci));
    } else if (put.Command == CAPI_ALERT && put.Subcommand == CAPI_REQ && state().hangUps.count(plci) != 0) {
      const Release how = scriptedRelease(plci);
      const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(state().hangUps[plci]);
      if (how != Release::Never) state().hangingUp.emplace(due, releaseOf(put.adr.adrPLCI, how));
    } else if (put.Command == CAPI_DISCONNECT && put.Subcommand == CAPI_REQ) {
      release(put.adr.adrPLCI, Release::Whole);
    }
  }
  const char* path = environmentFile("CAPI_STANDIN_JOURNAL");
  if (path == nullptr) return;
  if (std::FILE* journal = std::fopen(path, "a")) {
    std::fprintf(journal, "put %02X %02X %08X", put.Command, put.Subcommand, static_cast<unsigned>(put.adr.adrController));
    if (put.Command == CAPI_CONNECT && put.Subcommand == CAPI_RESP) std::fprintf(journal, " reject=%u", put.Reject);
    std::fprintf(journal, "\n");
    std::fclose(journal);
  }
}

}  // namespace

extern "C" {

// ---- The entry points of libcapi20 ----------------------------------------------------------

CAPI_STANDIN_API unsigned capi20_isinstalled(void) { return state().installed ? 0 : kNotInstalledRegister; }

CAPI_STANDIN_API unsigned capi20_register(unsigned, unsigned, unsigned, unsigned* applicationId) {
  State& s = state();
  if (!s.installed) return kNotInstalledRegister;
  const unsigned id = s.nextApplication++;
  s.applications.insert(id);
  if (applicationId) *applicationId = id;
  return 0;
}

CAPI_STANDIN_API unsigned capi20_release(unsigned applicationId) {
  State& s = state();
  if (!s.installed) return kNotInstalled;
  return s.applications.erase(applicationId) ? 0 : kIllegalApplication;
}

CAPI_STANDIN_API unsigned capi20_put_message(unsigned applicationId, unsigned char* message) {
  State& s = state();
  if (!s.installed) return kNotInstalled;
  if (!s.applications.count(applicationId)) return kIllegalApplication;
  if (s.failCount > 0) {
    --s.failCount;
    return s.failInfo;
  }
  auto logged = std::make_unique<LoggedPut>();
  logged->bytes = Buffer::of(message, message[0] | (message[1] << 8));
  std::memset(&logged->decoded, 0, sizeof logged->decoded);
  capi_message2cmsg(&logged->decoded, logged->bytes.bytes.get());
  const _cmsg request = logged->decoded;
  s.puts.push_back(std::move(logged));
  autoConfirm(request);
  journalPut(request);
  return 0;
}

CAPI_STANDIN_API unsigned capi20_get_message(unsigned, unsigned char** message) {
  State& s = state();
  if (!s.installed) return kNotInstalled;
  takeScript();
  bringDueCalls();
  if (s.queue.empty()) return kQueueEmpty;
  s.current = std::move(s.queue.front());
  s.queue.pop_front();
  if (message) *message = s.current.message.bytes.get();
  return 0;
}

CAPI_STANDIN_API unsigned capi20_waitformessage(unsigned, struct timeval*) {
  return state().queue.empty() ? kQueueEmpty : 0;
}

static unsigned char* copyText(unsigned char* buffer, const char* text) {
  if (buffer) std::strcpy(reinterpret_cast<char*>(buffer), text);
  return buffer;
}

CAPI_STANDIN_API unsigned char* capi20_get_manufacturer(unsigned, unsigned char* buffer) {
  return copyText(buffer, "Quillane CAPI stand-in");
}

CAPI_STANDIN_API unsigned char* capi20_get_version(unsigned, unsigned char* buffer) {
  if (buffer) {
    const unsigned char version[16] = {2, 0, 0, 1};
    std::memcpy(buffer, version, sizeof version);
  }
  return buffer;
}

CAPI_STANDIN_API unsigned char* capi20_get_serial_number(unsigned, unsigned char* buffer) {
  return copyText(buffer, "0000001");
}

CAPI_STANDIN_API unsigned capi20_get_profile(unsigned controller, unsigned char* buffer) {
  const State& s = state();
  if (!s.installed) return kNotInstalled;
  if (controller > s.controllers) return kIllegalController;
  std::memset(buffer, 0, 64);
  buffer[0] = static_cast<unsigned char>(s.controllers & 0xFF);
  buffer[1] = static_cast<unsigned char>(s.controllers >> 8);
  if (controller == 0) return 0;
  buffer[2] = 2;  // B channels
  for (int i = 0; i < 4; ++i) buffer[4 + i] = static_cast<unsigned char>(s.globalOptions >> (8 * i));
  return 0;
}

CAPI_STANDIN_API int capi20_fileno(unsigned) { return -1; }

// ---- Scripting ------------------------------------------------------------------------------

void capi_standin_reset(void) { state() = State{}; }

void capi_standin_set_installed(int installed) { state().installed = installed != 0; }

void capi_standin_set_controllers(unsigned count) { state().controllers = count; }

void capi_standin_set_global_options(uint32_t options) { state().globalOptions = options; }

void capi_standin_set_auto_confirm(int on) { state().autoConfirm = on != 0; }

void capi_standin_set_confirm_info(uint8_t command, uint16_t info) { state().confirmInfo[command] = info; }

void capi_standin_fail_puts(unsigned count, unsigned info) {
  state().failCount = count;
  state().failInfo = info;
}

void capi_standin_queue(const _cmsg* message) {
  if (!message) return;
  queueEncoded(*message, message->Data, message->Data ? message->DataLength : 0);
}

void capi_standin_queue_bytes(const unsigned char* bytes, unsigned length) {
  Delivery delivery;
  if (length >= 2) {
    delivery.message = Buffer::of(bytes, length);
  } else {
    const unsigned char padded[2] = {length ? bytes[0] : static_cast<unsigned char>(0), 0};
    delivery.message = Buffer::of(padded, 2);
  }
  state().queue.push_back(std::move(delivery));
}

unsigned capi_standin_pending(void) { return static_cast<unsigned>(state().queue.size()); }

unsigned capi_standin_put_count(void) { return static_cast<unsigned>(state().puts.size()); }

const _cmsg* capi_standin_put(unsigned index) {
  const State& s = state();
  return index < s.puts.size() ? &s.puts[index]->decoded : nullptr;
}

const unsigned char* capi_standin_put_bytes(unsigned index, unsigned* length) {
  const State& s = state();
  if (index >= s.puts.size()) return nullptr;
  if (length) *length = static_cast<unsigned>(s.puts[index]->bytes.size);
  return s.puts[index]->bytes.bytes.get();
}

unsigned capi_standin_registered(void) { return static_cast<unsigned>(state().applications.size()); }

}  // extern "C"
