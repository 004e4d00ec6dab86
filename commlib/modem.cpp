#include "commlib/modem.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commlib/serial.h"
#include "commlib/timer.h"
#include "commlib/trace.h"
#include "foundation/never_destroyed.h"
#include "modem_table.h"

namespace {

constexpr int32_t kMaxPort = 33;
constexpr size_t kQueueLimit = 255;        // the queue always stays below this length
constexpr size_t kPromptTextLimit = 39;
constexpr uint32_t kPauseMs = 3000;
constexpr uint32_t kResponseTimeoutMs = 1000;
constexpr int kUserPrompts = 8;
constexpr char kPause = '~';
constexpr char kEscape = '^';

// Trace channels of the viewer's mask; each is also the category sent before the text.
constexpr uint32_t kTraceModem = 0x2;
constexpr uint32_t kTraceModemExtended = 0x10;

struct ResultText {
  const char* text;
  uint32_t code;
};

// The modem's result texts. Where one text begins another (RING, RINGING) the detector waits
// for the characters that decide; where one ends another (CARRIER, NO CARRIER) the longer wins.
constexpr std::array<ResultText, 16> kResultTexts = {{
    {"OK", kModemOk},
    {"CONNECT", kModemConnect},
    {"RING", kModemRing},
    {"NO CARRIER", kModemNoCarrier},
    {"ERROR", kModemError},
    {"NO DIALTONE", kModemNoDialtone},
    {"BUSY", kModemBusy},
    {"NO ANSWER", kModemNoAnswer},
    {"VOICE", kModemVoice},
    {"DELAYED", kModemDelayed},
    {"NO MORE DIALLING", kModemNoMoreDialling},
    {"CARRIER", kModemCarrier},
    {"COMPRESSION", kModemCompression},
    {"PROTOCOL", kModemProtocol},
    {"DIAL LOCKED", kModemDialLocked},
    {"RINGING", kModemRinging},
}};

// One text the detector looks for, and how far the received characters match it.
struct Pattern {
  std::string text;  // empty = not in use
  uint32_t code = 0;
  size_t pos = 0;
  bool matched = false;

  void reset() {
    pos = 0;
    matched = false;
  }

  // Returns true when this character completes the text.
  bool feed(char c) {
    if (text.empty() || matched) return false;
    // A mismatch starts again from nothing, without trying c as the first character.
    if (c != text[pos]) {
      pos = 0;
      return false;
    }
    matched = ++pos == text.size();
    return matched;
  }
};

// The modem state of one serial port. Any thread; guarded by lock.
struct ModemPort {
  std::mutex lock;
  bool attached = false;
  bool afterDle = false;              // the last character was a DLE
  std::string queue;                  // commands not yet sent, escapes resolved
  std::optional<uint32_t> pauseEnd;   // timer token of a running pause
  std::array<Pattern, kResultTexts.size() + kUserPrompts> patterns;
  uint32_t reported = 0;              // OR of the codes reported since the last reset

  ModemPort() { clear(); }

  void clear() {
    attached = false;
    afterDle = false;
    clearCommands();
    for (size_t i = 0; i < patterns.size(); ++i) {
      patterns[i].text = i < kResultTexts.size() ? kResultTexts[i].text : "";
      patterns[i].code = i < kResultTexts.size() ? kResultTexts[i].code
                                                  : static_cast<uint32_t>(i - kResultTexts.size() + 1) << 16;
    }
    resetResults();
  }

  // Takes the port into use: nothing queued, nothing half recognised; the prompts stay.
  void attach() {
    clearCommands();
    resetResults();
    afterDle = false;
    attached = true;
  }

  void clearCommands() {
    queue.clear();
    pauseEnd.reset();
  }

  void resetResults() {
    for (Pattern& p : patterns) p.reset();
    reported = 0;
  }
};

std::array<ModemPort, kMaxPort + 1>& ports() {
  static std::array<ModemPort, kMaxPort + 1> table;
  return table;
}

bool validPort(int32_t port) { return port >= 1 && port <= kMaxPort; }

// ---- serial link ----

class SerFamilyLink final : public vesk::ModemSerialLink {
 public:
  int32_t open(SerialParams& params, uint32_t* error) override { return SerOpen(&params, error); }
  int32_t close(int32_t port) override { return SerClose(port); }
  bool getParams(int32_t port, SerialParams& params) override { return SerGetParams(port, &params) != 0; }
  int32_t receiveReady(int32_t port) override { return SerReceiveReady(port); }
  int32_t receiveChar(int32_t port) override { return SerReceiveChar(port); }
  void send(int32_t port, const char* bytes, int32_t count) override { SerSendBuffer(port, bytes, count); }
};

vesk::ModemSerialLink& serFamilyLink() {
  // Never destroyed: the last detach at process exit closes the attached ports through it, and
  // must not depend on the order in which the library's static objects are torn down.
  static NeverDestroyed<SerFamilyLink> link;
  return link.get();
}

// A test's scripted port while one is installed, else null for the Ser family.
std::atomic<vesk::ModemSerialLink*> activeLink{nullptr};

vesk::ModemSerialLink& link() {
  vesk::ModemSerialLink* scripted = activeLink.load(std::memory_order_acquire);
  return scripted != nullptr ? *scripted : serFamilyLink();
}

// ---- trace ----

bool tracing(uint32_t channel) { return (vesk::traceClient().GetMask() & channel) != 0; }

void trace(uint32_t channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace(uint32_t channel, const char* format, ...) {
  if (!tracing(channel)) return;
  va_list args;
  va_start(args, format);
  const auto text = formatTraceText(std::numeric_limits<size_t>::max(), format, args);
  va_end(args);
  if (!text) return;
  vesk::traceClient().SendLevel(channel);
  vesk::traceClient().SendText(text->c_str());
}

void traceSend(const std::string& bytes) {
  if (!tracing(kTraceModem)) return;
  std::string text = "ModemSend: ";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "{%02X}", byte);
      text += hex;
    }
  }
  text += '\n';
  vesk::traceClient().SendLevel(kTraceModem);
  vesk::traceClient().SendText(text.c_str());
}

// ---- command queue ----

// A caret makes the next character a control character (^M is a carriage return); two carets
// are one caret. A caret at the very end has nothing to escape and stays.
std::string resolveEscapes(const char* text) {
  std::string out;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] == kEscape && text[i + 1] != '\0') {
      const char next = text[++i];
      out += next == kEscape ? kEscape : static_cast<char>(next & 0x1F);
    } else {
      out += text[i];
    }
  }
  return out;
}

void sendBytes(int32_t port, const std::string& bytes) {
  if (bytes.empty()) return;
  traceSend(bytes);
  link().send(port, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void poll(int32_t port, ModemPort& m) {
  if (m.queue.empty()) return;
  if (m.pauseEnd) {
    if (TimerTimeout(*m.pauseEnd) == 0) return;
    m.pauseEnd.reset();
  }
  const size_t pause = m.queue.find(kPause);
  if (pause == std::string::npos) {
    const std::string all = std::move(m.queue);
    m.queue.clear();
    sendBytes(port, all);
    return;
  }
  const std::string head = m.queue.substr(0, pause);
  m.queue.erase(0, pause + 1);
  m.pauseEnd = TimerStart(kPauseMs);
  sendBytes(port, head);
}

// ---- result detection ----

// Feeds one character to every pattern; returns the longest pattern it completed (the first of
// equally long ones), or null.
Pattern* feedAll(ModemPort& m, char c) {
  Pattern* completed = nullptr;
  for (Pattern& p : m.patterns) {
    if (p.feed(c) && (completed == nullptr || p.text.size() > completed->text.size())) completed = &p;
  }
  return completed;
}

bool anyMatched(const ModemPort& m) {
  return std::any_of(m.patterns.begin(), m.patterns.end(), [](const Pattern& p) { return p.matched; });
}

// Decides after the characters of one call. A match is reported once no pattern that is only
// partly matched could still turn it into a longer text; until then it stands.
uint32_t decide(ModemPort& m, const Pattern* completed) {
  if (completed != nullptr) {
    // Shorter texts that ended in the completed one lose to it (CARRIER inside NO CARRIER).
    for (Pattern& p : m.patterns) {
      if (&p != completed && p.pos > 0 && p.pos < completed->text.size()) p.reset();
    }
  }
  Pattern* winner = nullptr;
  for (Pattern& p : m.patterns) {
    if (p.pos == 0) continue;
    if (!p.matched) return 0;  // more characters are needed to decide
    if (winner == nullptr || p.text.size() > winner->text.size()) winner = &p;
  }
  if (winner == nullptr) return 0;
  // Normally the winner is the only match. Two texts that stand matched together (a prompt
  // equal to a result text) would otherwise never be decided and the detector would stay deaf.
  for (Pattern& p : m.patterns) {
    if (p.matched && &p != winner) p.reset();
  }
  const uint32_t code = winner->code;
  trace(kTraceModem, "ModemResult: %s (=%08X)\n", winner->text.c_str(), code);
  winner->reset();
  m.reported |= code;
  return code;
}

uint32_t readResult(int32_t port, ModemPort& m) {
  if (link().receiveReady(port) <= 0) return 0;
  const Pattern* completed = nullptr;
  // At least one character is read on every call, even while a match stands: the characters
  // after it are what decide it.
  while (link().receiveReady(port) > 0) {
    const auto c = static_cast<uint8_t>(link().receiveChar(port));
    if (m.afterDle) {
      m.afterDle = false;
      if (c < 0x20) {
        trace(kTraceModem, "ModemResult: DLE {%02X}\n", c);
      } else {
        trace(kTraceModem, "ModemResult: DLE %c\n", static_cast<char>(c));
      }
      return c;
    }
    if (c == kModemDle) {
      m.afterDle = true;
      continue;
    }
    completed = feedAll(m, static_cast<char>(c));
    if (completed != nullptr || anyMatched(m)) break;
  }
  return decide(m, completed);
}

}  // namespace

namespace vesk {

void initModemTable() {
  for (ModemPort& m : ports()) {
    std::lock_guard guard(m.lock);
    m.clear();
  }
}

void closeModemTable() {
  for (int32_t port = 1; port <= kMaxPort; ++port) ModemClose(port);
}

ScopedModemSerialLink::ScopedModemSerialLink(ModemSerialLink& link)
    : previous_(activeLink.exchange(&link, std::memory_order_acq_rel)) {}

ScopedModemSerialLink::~ScopedModemSerialLink() { activeLink.store(previous_, std::memory_order_release); }

}  // namespace vesk

int32_t ModemOpen(int32_t port, uint32_t baud, int32_t dataBits, char parity, int32_t handshake,
                  uint32_t* error) {
  uint32_t ignored = 0;
  uint32_t& err = error != nullptr ? *error : ignored;
  // The record's port field is 16 bits: a number out of range must not wrap onto a real port.
  if (!validPort(port)) {
    err = kSerBadPort;
    return 0;
  }
  SerialParams params{};
  params.size = sizeof(SerialParams);
  params.port = static_cast<uint16_t>(port);
  params.baud = baud;
  params.dataBits = static_cast<int8_t>(std::clamp<int32_t>(dataBits, -128, 127));
  params.parity = parity;
  params.stopBits = 1;
  params.handshake = static_cast<int8_t>(std::clamp<int32_t>(handshake, -128, 127));
  params.xonChar = 17;
  params.xoffChar = 19;
  params.outQueue = 32000;
  params.inQueue = 32000;
  params.xoffLimit = 320;
  params.xonLimit = 320;
  err = 0;
  const int32_t opened = link().open(params, &err);
  if (opened == 0) return 0;
  ModemPort& m = ports()[port];
  std::lock_guard guard(m.lock);
  m.attach();
  return opened;
}

int32_t ModemConnectSer(int32_t port) {
  if (!validPort(port)) return 0;
  ModemPort& m = ports()[port];
  std::lock_guard guard(m.lock);
  if (m.attached) return 0;
  m.attach();
  if (tracing(kTraceModem)) {
    SerialParams params{};
    params.size = sizeof(SerialParams);
    link().getParams(port, params);
    trace(kTraceModem, "ModemConnectSer(%d, %u, %d%c%d)\n", port, params.baud, params.dataBits,
          params.parity != 0 ? params.parity : 'N', params.stopBits);
  }
  return port;
}

void ModemDisconnectSer(int32_t port) {
  if (!validPort(port)) return;
  ModemPort& m = ports()[port];
  std::lock_guard guard(m.lock);
  m.attached = false;
  trace(kTraceModem, "ModemDisconnectSer(%d)\n", port);
}

int32_t ModemClose(int32_t port) {
  if (!validPort(port)) return 0;
  {
    ModemPort& m = ports()[port];
    std::lock_guard guard(m.lock);
    if (!m.attached) return 0;
  }
  ModemDisconnectSer(port);
  return link().close(port);
}

void ModemSendCommand(int32_t port, const char* text) {
  if (!validPort(port) || text == nullptr) return;
  ModemPort& m = ports()[port];
  std::lock_guard guard(m.lock);
  const std::string command = resolveEscapes(text);
  if (m.queue.size() + command.size() < kQueueLimit) m.queue += command;
  poll(port, m);
}

void ModemPoll(int32_t port) {
  if (!validPort(port)) return;
  ModemPort& m = ports()[port];
  std::lock_guard guard(m.lock);
  poll(port, m);
}

void ModemFlushCommand(int32_t port) {
  if (!validPort(port)) return;
  ModemPort& m = ports()[port];
  std::lock_guard guard(m.lock);
  m.clearCommands();
  trace(kTraceModemExtended, "ModemFlushCommand\n");
}

int32_t ModemSendCommandDone(int32_t port) {
  // Nothing can be queued for a port out of range: "done", so that a caller waiting for the
  // queue to empty does not wait for ever.
  if (!validPort(port)) return 1;
  ModemPort& m = ports()[port];
  std::lock_guard guard(m.lock);
  trace(kTraceModemExtended, "ModemSendCommandDone\n");
  return m.queue.empty() ? 1 : 0;
}

uint32_t ModemResult(int32_t port) {
  if (!validPort(port)) {
    if (port == 0) trace(kTraceModem, "ModemResult: MR_Offline\n");
    return kModemOffline;
  }
  ModemPort& m = ports()[port];
  std::lock_guard guard(m.lock);
  return readResult(port, m);
}

void ModemResultReset(int32_t port) {
  if (!validPort(port)) return;
  ModemPort& m = ports()[port];
  std::lock_guard guard(m.lock);
  m.resetResults();
  trace(kTraceModemExtended, "ModemResultReset\n");
}

int32_t ModemResultTriggered(int32_t port, uint32_t mask) {
  if (!validPort(port)) return 0;
  ModemPort& m = ports()[port];
  std::lock_guard guard(m.lock);
  uint32_t seen = m.reported;
  for (const Pattern& p : m.patterns) {
    if (p.matched) seen |= p.code;
  }
  return (seen & mask) != 0 ? 1 : 0;
}

void ModemSetUserPrompt(int32_t port, uint32_t code, const char* text) {
  if (!validPort(port)) return;
  const uint32_t n = code >> 16;
  if (n < 1 || n > kUserPrompts || (code & 0xFFFF) != 0) return;
  {
    ModemPort& m = ports()[port];
    std::lock_guard guard(m.lock);
    Pattern& prompt = m.patterns[kResultTexts.size() + n - 1];
    prompt.text = text != nullptr ? std::string(text, strnlen(text, kPromptTextLimit)) : std::string();
    trace(kTraceModemExtended, "ModemSetUserPrompt(%u): %s\n", n, text != nullptr ? prompt.text.c_str() : "<clear>");
  }
  ModemResultReset(port);
}

int32_t ModemResponse(int32_t port, char* buffer, int32_t size, char terminator) {
  if (buffer == nullptr) return 0;
  buffer[0] = '\0';
  if (!validPort(port) || size <= 0) return 0;
  // The port's modem state is not touched, so no lock is held while waiting.
  int32_t count = 0;
  uint32_t deadline = TimerStart(kResponseTimeoutMs);
  while (count < size) {
    if (link().receiveReady(port) > 0) {
      const char c = static_cast<char>(link().receiveChar(port));
      if (c == terminator) break;
      buffer[count++] = c;
      deadline = TimerStart(kResponseTimeoutMs);
    } else if (TimerTimeout(deadline) != 0) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  buffer[count] = '\0';
  trace(kTraceModem, "ModemResponse: %s\n", buffer);
  return count;
}
