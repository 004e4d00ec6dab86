/*
 * Runs one CAPI application for one line. Register obtains the application id, and until it
 * succeeds, send() and fetchOne() do nothing. Each Poll gives up calls whose release is overdue,
 * repeats the ring event, steps the three automata listen_, plci_ and ncci_, and reads up to
 * kMessagesPerPoll messages from the driver into incoming_. Every message, received or sent,
 * passes through all three automata, while the On… handlers answer indications and keep the call's
 * numbers, protocols, duration, charges, held call and data blocks. What the owner must learn is
 * queued as CallEvent records tagged with their PLCI, and calls still waiting for their release
 * when a new call rings are kept in setAside_ with a deadline.
 */
#include "isdnctl/capi_session.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commlib/timer.h"
#include "foundation/list_utils.h"
#include "isdnctl/capi_binding.h"
#include "isdnctl/trace_window.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace quandel {
namespace {

// Reject values of a CONNECT_RESP: 0 accepts and is the only one sendConnectResp sends with
// protocols, 1 ignores the call and 2 rejects it with normal clearing.
constexpr uint16_t kRejectIgnore = 1;
constexpr uint16_t kRejectNormalClearing = 2;
constexpr uint16_t kSelectorDtmf = 1;
constexpr uint16_t kSelectorSupplementary = 3;
// Info numbers whose elements OnInfo reads as 32-bit counts; INFO_IND with any other number is
// only answered.
constexpr uint16_t kInfoChargeUnits = 0x4000;
constexpr uint16_t kInfoChargeCurrency = 0x4001;
// Index for ProfileBit: n = 2 reads bit 3 of the profile's global options.
constexpr int kProfileBitDtmf = 2;

// Each value becomes two bytes, low byte first: words({2048, 250}) gives 00 08 FA 00.
std::string words(std::initializer_list<uint16_t> values) {
  std::string bytes;
  for (const uint16_t v : values) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  }
  return bytes;
}

std::string lengthPrefixed(const std::string& text) {
  // Cut to 254 bytes so the one-byte prefix never reaches 0xFF, the mark of the three-byte form:
  // 300 characters give a prefix of 254 and their first 254.
  const std::string cut = text.substr(0, 254);
  return std::string(1, static_cast<char>(cut.size())) + cut;
}

uint32_t readU32(std::span<const uint8_t> bytes, size_t at) {
  // Little-endian; at through at + 3 must lie inside bytes. The top byte is widened to uint32_t
  // before its shift, because a byte of 0x80 or more shifted 24 places as an int would not fit.
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// Digits of a number struct after its leading octets; empty for an absent or shorter struct.
std::string digitsAfter(const _cstruct number, size_t octets) {
  // A struct with content 01 80 '1' '2' '3' gives "123" for octets 2; a struct holding only its
  // leading octets, or none, gives "".
  const auto content = CapiStructContent(number);
  if (content.size() <= octets) return {};
  return std::string(content.begin() + static_cast<ptrdiff_t>(octets), content.end());
}

// Milliseconds to whole seconds, rounded down: 2999 ms give 2.
uint32_t secondsSince(uint32_t startTick) { return (platform::tickCount() - startTick) / 1000; }

}  // namespace

CCapiSession::CCapiSession() : listen_(*this), plci_(*this), ncci_(*this) {}

CCapiSession::~CCapiSession() {
  // An id of 0 means Register never succeeded, so there is nothing to release.
  if (applicationId_ != 0) CapiRelease(applicationId_);
}

// ---- Trace -----------------------------------------------------------------------------------

void CCapiSession::Trace(const char* format, ...) const {
  // The mask is checked first, so nothing is formatted while ISDN tracing is off; longer output is
  // cut to kTraceWindowPrintfLimit - 1 characters, and an encoding error drops the line.
  if ((TraceWindowQuery() & kTraceMaskIsdn) == 0) return;
  char line[kTraceWindowPrintfLimit];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (written < 0) return;
  TraceWindowLevel(kTraceCategoryIsdn);
  TraceWindowText(line);
}

void CCapiSession::traceMessage(const CapiMessage& message) const {
  const _cmsg& m = message.cmsg();
  std::string line = "CAPI_" + CapiCommandName(m.Command) + CapiSubcommandName(m.Subcommand);
  char part[64];
  std::snprintf(part, sizeof part, "[%d] (%X)", line_, m.adr.adrController);
  line += part;
  if (m.Info != 0) {
    std::snprintf(part, sizeof part, " Info=%04X", m.Info);
    line += part;
  }
  if (m.Reason != 0) {
    std::snprintf(part, sizeof part, " Reason=%04X", m.Reason);
    line += part;
  }
  if (m.Reject != 0) {
    std::snprintf(part, sizeof part, " Reject=%04X", m.Reject);
    line += part;
  }
  Trace("%s\n", line.c_str());
}

// ---- Registration and the poll ---------------------------------------------------------------

bool CCapiSession::Register(int32_t controller, int32_t line) {
  // Stored even when already registered, so a later call changes controller and line without
  // registering again.
  controller_ = controller;
  line_ = line;
  if (applicationId_ != 0) return true;
  if (!CapiIsInstalled()) {
    Trace("CAPI:not installed\n");
    return false;
  }
  uint8_t profile[64];
  if (CapiGetProfile(0, profile) != 0) return false;
  // The profile of controller 0 gives the controller count in its first word: with 2, controller
  // 0, 1 and 2 pass the check below and 3 fails, as does any controller when the count is 0.
  const int32_t controllers = profile[0] | (profile[1] << 8);
  if (controllers < 1 || controller < 0 || controller > controllers) return false;
  uint32_t error = 0;
  applicationId_ = CapiRegister(kCapiMessageBufferSize, kCapiLogicalConnections, kCapiB3Blocks,
                                static_cast<uint32_t>(kCapiB3BlockSize), error);
  // An id of 0 is failure: the driver's info is traced, and sends and fetches stay refused until a
  // Register succeeds.
  if (applicationId_ == 0) Trace("CAPI:Register failed, Info=%04X\n", error);
  return applicationId_ != 0;
}

void CCapiSession::Poll() {
  // First, so that a call given up rings no more in this poll.
  releaseOverdueCalls();
  if (listening_) {
    // While listening, each ring interval that runs out queues one more 'R' and starts the next;
    // outside listening no ring repeats.
    if (ringTimer_ && TimerTimeout(*ringTimer_)) {
      queueCallEvent('R');
      ringTimer_ = TimerStart(kRingRepeatMs);
    }
  } else {
    ringTimer_.reset();
  }
  listen_.Step();
  plci_.Step();
  ncci_.Step();
  // At most kMessagesPerPoll messages a poll, fewer once fetchOne reports that nothing more came.
  for (int i = 0; i < kMessagesPerPoll; ++i) {
    if (!fetchOne()) break;
  }
}

bool CCapiSession::fetchOne() {
  // True when a message was handled or dropped, so the poll reads on; false when nothing was
  // fetched or no application is registered.
  if (applicationId_ == 0) return false;
  std::string dropped;
  const uint32_t info = CapiGet(applicationId_, incoming_, &dropped);
  if (info == kCapiIllegalCommand && !dropped.empty()) {
    Trace("CAPI:dropped message from the driver (%s)\n", dropped.c_str());
    return true;
  }
  if (info != 0) return false;
  // A note only: the message was taken, but a data block or its reason was not.
  if (!dropped.empty()) Trace("CAPI:%s\n", dropped.c_str());
  // Each confirmation settles one outstanding request; the count never drops below 0.
  if (incoming_.subcommand() == CAPI_CONF && outstanding_ > 0) --outstanding_;
  traceMessage(incoming_);
  // A CONNECT_IND while our call is not idle is refused as a second call unless the current call
  // can be set aside; either way it then reaches the automata below.
  if (incoming_.is(CAPI_CONNECT, CAPI_IND) && !plci_.IsInState(P_0) && !setAsideReleasingCall()) {
    OnForeignCall(incoming_);
  } else if (incoming_.is(CAPI_DISCONNECT, CAPI_IND) && !plci_.IsOurs(incoming_)) {
    onOtherRelease(incoming_);
    return true;
  }
  passThroughAutomata(incoming_);
  return true;
}

// ---- Calls waiting for their release ---------------------------------------------------------

bool CCapiSession::setAsideReleasingCall() {
  if (plci_.IsInState(P_5)) {
    // With kMaxCallsSetAside calls kept, a new one pushes out the oldest, which is given up at
    // once (DISCONNECT_REQ and 'H'); the call set aside keeps its running deadline, else gets a
    // fresh kReleaseWaitMs.
    if (setAside_.size() >= kMaxCallsSetAside) {
      const int32_t oldest = setAside_.front().plci;
      setAside_.erase(setAside_.begin());
      giveUpCall(oldest);
    }
    setAside_.push_back({plci_.Plci(), releaseDeadline_.value_or(TimerStart(kReleaseWaitMs))});
  } else if (!plci_.IsInState(P_6)) {
    // No other state can be set aside, and the new CONNECT_IND is treated as foreign.
    return false;
  }
  // In P_6 the release came already and only its response is on its way: nothing to wait for.
  releaseDeadline_.reset();
  plci_.Forget();
  return true;
}

void CCapiSession::onOtherRelease(const CapiMessage& indication) {
  const auto plci = static_cast<int32_t>(indication.plci());
  // Each stored address is compared by its low 16 bits with plci(), as OnReleaseCall does for the
  // held call.
  const auto found = std::find_if(setAside_.begin(), setAside_.end(),
                                  [plci](const CallSetAside& c) { return (c.plci & 0xFFFF) == plci; });
  if (found != setAside_.end()) {
    setAside_.erase(found);
    Trace("CAPI:Reason=%04X\n", indication.cmsg().Reason);
    // The owner learns that a call set aside has ended only through this 'H', which carries that
    // call's PLCI.
    queue({.kind = 'H', .plci = plci});
  }
  // Any other call that is not ours (an ignored second call) is released without touching
  // ours; the driver still waits for the response.
  sendResponse(indication, CAPI_DISCONNECT);
}

bool CCapiSession::waitsForNetwork() const {
  // The states in which releaseOverdueCalls keeps a release deadline for the current call.
  return plci_.IsInState(P_2) || plci_.IsInState(P_3) || plci_.IsInState(P_4) || plci_.IsInState(P_5);
}

void CCapiSession::releaseOverdueCalls() {
  std::vector<int32_t> overdue;
  // The current call is given up only after kReleaseWaitMs in one unchanged state; the deadline is
  // dropped as soon as plci_ leaves P_2 to P_5, while calls set aside run on the deadline they
  // were given.
  if (!waitsForNetwork()) {
    releaseDeadline_.reset();
  } else if (!releaseDeadline_ || releaseWaitState_ != plci_.CurrentIndex()) {
    // Each state that waits has its own 30 s: a call answered after 20 s of ringing still has
    // its time to become active.
    releaseDeadline_ = TimerStart(kReleaseWaitMs);
    releaseWaitState_ = plci_.CurrentIndex();
  } else if (TimerTimeout(*releaseDeadline_)) {
    // A call that still rings (or was answered) is over for us too: its rings end with it.
    overdue.push_back(plci_.Plci());
    releaseDeadline_.reset();
    stopRing();
    plci_.Forget();
  }
  // Overdue calls, the current one first, are collected and given up together once setAside_ has
  // been pruned.
  std::erase_if(setAside_, [&overdue](const CallSetAside& c) {
    if (!TimerTimeout(c.deadline)) return false;
    overdue.push_back(c.plci);
    return true;
  });
  for (const int32_t plci : overdue) giveUpCall(plci);
}

void CCapiSession::giveUpCall(int32_t plci) {
  Trace("CAPI:no release of PLCI %X in %u s: released and forgotten\n", static_cast<uint32_t>(plci),
        kReleaseWaitMs / 1000);
  // Reported as 'H' before the DISCONNECT_REQ is sent, whether or not the driver then takes the
  // request.
  queue({.kind = 'H', .plci = plci});
  CapiMessage request;
  // Application id 0 here and in every builder below: send() fills in the registered id.
  request.header(0, CAPI_DISCONNECT, CAPI_REQ, 0, static_cast<uint32_t>(plci));
  send(request);
}

std::vector<int32_t> CCapiSession::CallsSetAside() const {
  std::vector<int32_t> plcis;
  for (const CallSetAside& c : setAside_) plcis.push_back(c.plci);
  return plcis;
}

void CCapiSession::passThroughAutomata(const CapiMessage& message) {
  // Every message, received or sent, reaches all three automata, listen_ first.
  listen_.Pass(message);
  plci_.Pass(message);
  ncci_.Pass(message);
}

// ---- Sending ---------------------------------------------------------------------------------

bool CCapiSession::send(CapiMessage& message) {
  if (applicationId_ == 0) return false;
  message.cmsg().ApplId = static_cast<_cword>(applicationId_);
  traceMessage(message);
  // The automata see the message before it is put, so their state follows it even when the put
  // then fails.
  passThroughAutomata(message);
  const uint32_t info = CapiPut(message);
  if (info != 0) {
    Trace("CAPI:Put failed, Info=%04X\n", info);
    return false;
  }
  // Only a request that reached the driver waits for a confirmation.
  if (message.subcommand() == CAPI_REQ) ++outstanding_;
  return true;
}

bool CCapiSession::sendResponse(const CapiMessage& indication, uint8_t command) {
  CapiMessage response;
  // A response carries its indication's message number and address.
  response.header(0, command, CAPI_RESP, indication.cmsg().Messagenumber, indication.address());
  return send(response);
}

bool CCapiSession::sendListen(uint32_t cipMask, uint32_t infoMask) {
  CapiMessage request;
  request.header(0, CAPI_LISTEN, CAPI_REQ, 0, static_cast<uint32_t>(controller_));
  // A CIP mask of 0 ends listening for calls; the info mask chooses which INFO_IND arrive, as
  // Connect does for charges.
  request.cmsg().CIPmask = cipMask;
  request.cmsg().CIPmask2 = 0;
  request.cmsg().InfoMask = infoMask;
  return send(request);
}

bool CCapiSession::sendConnectResp(uint32_t plci, uint16_t number, uint16_t reject) {
  CapiMessage response;
  response.header(0, CAPI_CONNECT, CAPI_RESP, number, plci);
  response.cmsg().Reject = reject;
  // Only an accepting response carries B protocols; an ignore or a reject keeps the defaults
  // header() set.
  if (reject == 0) putProtocols(response);
  return send(response);
}

void CCapiSession::putProtocols(CapiMessage& message) const {
  _cmsg& m = message.cmsg();
  // CAPI_COMPOSE replaces the CAPI_DEFAULT that clear() left, so the B protocol is composed from
  // these fields; an empty configuration leaves its pointer null.
  m.BProtocol = CAPI_COMPOSE;
  m.B1protocol = protocols_.b1;
  m.B2protocol = protocols_.b2;
  m.B3protocol = protocols_.b3;
  if (!protocols_.b1Configuration.empty()) m.B1configuration = message.addStruct(protocols_.b1Configuration);
  if (!protocols_.b2Configuration.empty()) m.B2configuration = message.addStruct(protocols_.b2Configuration);
  if (!protocols_.b3Configuration.empty()) m.B3configuration = message.addStruct(protocols_.b3Configuration);
}

bool CCapiSession::sendDisconnectReq() {
  // With a call on hold, it is the held call that is released, not the current one.
  const int32_t plci = heldPlci_ != -1 ? heldPlci_ : plci_.Plci();
  CapiMessage request;
  request.header(0, CAPI_DISCONNECT, CAPI_REQ, 0, static_cast<uint32_t>(plci));
  return send(request);
}

bool CCapiSession::sendFacilityReq(uint32_t address, uint16_t selector, const std::string& parameter) {
  CapiMessage request;
  // Facility requests take a fresh message number; their parameter goes out as one struct.
  request.header(0, CAPI_FACILITY, CAPI_REQ, nextMessageNumber(), address);
  request.cmsg().FacilitySelector = selector;
  request.cmsg().FacilityRequestParameter = request.addStruct(parameter);
  return send(request);
}

bool CCapiSession::SendFacilityResp(const CapiMessage& indication) {
  CapiMessage response;
  response.header(0, CAPI_FACILITY, CAPI_RESP, indication.cmsg().Messagenumber, indication.address());
  response.cmsg().FacilitySelector = indication.cmsg().FacilitySelector;
  return send(response);
}

bool CCapiSession::SendConnectB3Req(uint32_t plci) {
  CapiMessage request;
  request.header(0, CAPI_CONNECT_B3, CAPI_REQ, 0, plci);
  return send(request);
}

bool CCapiSession::ListenOn() {
  // Listening restores the protocols of call type 0 without fax format; listening_ is set only
  // when the request went out.
  setProtocols(0, false);
  if (!sendListen(kListenCipMask, 0)) return false;
  listening_ = true;
  return true;
}

bool CCapiSession::ListenOff() {
  // Listening ends here even when the request cannot be sent.
  listening_ = false;
  ringTimer_.reset();
  return sendListen(0, 0);
}

bool CCapiSession::Connect(const std::string& number, int32_t callType) {
  if (listening_) ListenOff();
  reasonB3_ = 0;
  // Call type 0 keeps the current protocols and call type; any other type rebuilds them with the
  // fax format.
  if (callType != 0) setProtocols(callType, true);
  callType_ = callType != 0 ? callType : callType_;
  Trace("CAPI:Connect[%d](%d, CT=%d, CIP=%d, PROT=%1X%1X%1X, %s)\n", line_, controller_, callType, protocols_.cip,
        protocols_.b1 & 0xF, protocols_.b2 & 0xF, protocols_.b3 & 0xF, number.c_str());
  CapiMessage request;
  request.header(0, CAPI_CONNECT, CAPI_REQ, nextMessageNumber(), static_cast<uint32_t>(controller_));
  _cmsg& m = request.cmsg();
  m.CIPValue = protocols_.cip;
  // 0x80 and up to 253 digits keep the content at 254 bytes or less, so the struct stays in the
  // short form.
  if (!number.empty()) m.CalledPartyNumber = request.addStruct(std::string(1, '\x80') + number.substr(0, 253));
  const std::string& own = AcceptText(callType);
  // The accept text goes out as own number unless it is empty or "*", which accepts any number;
  // 0x00 0x80 and up to 252 digits keep the content at 254 bytes.
  if (!own.empty() && own != "*") m.CallingPartyNumber = request.addStruct(std::string("\x00\x80", 2) + own.substr(0, 252));
  putProtocols(request);
  if (!protocols_.llc.empty()) m.LLC = request.addStruct(protocols_.llc);
  if (!send(request)) return false;
  // Once the request is out, listening switches to charge info only, so OnInfo can count charges;
  // charges and duration start again from 0.
  sendListen(0, kInfoMaskCharges);
  lastDuration_ = 0;
  connectStart_.reset();
  chargeUnits_ = 0;
  chargeCurrency_ = 0;
  return true;
}

bool CCapiSession::Answer(int32_t callType) {
  // Refused while any request waits for its confirmation or no call is there.
  if (outstanding_ > 0 || plci_.Plci() == -1) return false;
  // -1 ignores the call and 0 takes it as it rang; any other type must match, so a ringing fax
  // (call type 2) is refused by Answer(1) and taken by Answer(2).
  if (callType != -1 && callType != 0 && callType != callType_) return false;
  stopRing();
  listening_ = false;
  // The ringing call is answered: it rings no more. What other calls queued stays.
  events_.dropCall(plci_.Plci());
  if (callType == -1) return sendConnectResp(static_cast<uint32_t>(plci_.Plci()), connectIndNumber_, kRejectIgnore);
  // The protocols of the call type are rebuilt without fax format before the call is accepted.
  setProtocols(callType_, false);
  return sendConnectResp(static_cast<uint32_t>(plci_.Plci()), connectIndNumber_, 0);
}

bool CCapiSession::DisconnectStep() {
  stopRing();
  bool ok = true;
  // Each call takes the teardown one step further: listening ends, a B3 link that exists is taken
  // down, and the call is released directly only when no B3 link is left.
  if (!listen_.IsInState(L_0)) ok = ListenOff() && ok;
  const bool b3Up = ncci_.IsInState(N_1) || ncci_.IsInState(N_2) || ncci_.IsInState(N_3) || ncci_.IsInState(N_ACT);
  if (b3Up) {
    CapiMessage request;
    request.header(0, CAPI_DISCONNECT_B3, CAPI_REQ, 0, static_cast<uint32_t>(ncci_.Ncci()));
    ok = send(request) && ok;
  }
  // followUp_ makes OnReleaseB3 send the call's DISCONNECT_REQ once the B3 link is down.
  followUp_ = true;
  const bool callUp = plci_.IsInState(P_1) || plci_.IsInState(P_2) || plci_.IsInState(P_3) || plci_.IsInState(P_4) ||
                      plci_.IsInState(P_ACT) || plci_.IsInState(P_HELD);
  if (ncci_.IsInState(N_0) && callUp) ok = sendDisconnectReq() && ok;
  return ok;
}

bool CCapiSession::HoldCall() {
  // The B3 link goes first; then the supplementary service gets function 2 with an empty parameter
  // struct, and the held PLCI is recorded when OnHeld gets its indication.
  if (!IsB3Connected() || heldPlci_ != -1) return false;
  CapiMessage request;
  request.header(0, CAPI_DISCONNECT_B3, CAPI_REQ, 0, static_cast<uint32_t>(ncci_.Ncci()));
  if (!send(request)) return false;
  return sendFacilityReq(static_cast<uint32_t>(plci_.Plci()), kSelectorSupplementary, words({2}) + '\0');
}

bool CCapiSession::RetrieveCall() {
  // Only a held call with no current call can be retrieved; OnRetrieved then requests its B3 link
  // again.
  if (heldPlci_ == -1 || plci_.Plci() != -1) return false;
  return sendFacilityReq(static_cast<uint32_t>(heldPlci_), kSelectorSupplementary, words({3}) + '\0');
}

bool CCapiSession::TransferCall() {
  if (heldPlci_ == -1) return false;
  const auto held = static_cast<uint32_t>(heldPlci_);
  // Function 6, then a 4-byte struct with the held PLCI, low byte first: PLCI 0x00010201 gives 06
  // 00 04 01 02 01 00.
  std::string parameter = words({6});
  parameter.push_back(4);
  for (int i = 0; i < 4; ++i) parameter.push_back(static_cast<char>((held >> (8 * i)) & 0xFF));
  return sendFacilityReq(held, kSelectorSupplementary, parameter);
}

// ---- Queries ---------------------------------------------------------------------------------

bool CCapiSession::IsB3Connected() const { return ncci_.IsInState(N_ACT) || ncci_.IsInState(N_3); }

bool CCapiSession::IsB3Closing() const {
  return ncci_.IsInState(N_4) || ncci_.IsInState(N_5) || plci_.IsInState(P_5) || plci_.IsInState(P_6);
}

bool CCapiSession::ProfileBit(int n) const {
  uint8_t profile[64];
  // False when the profile of our controller cannot be read.
  if (CapiGetProfile(static_cast<uint32_t>(controller_), profile) != 0) return false;
  const uint32_t global = readU32(profile, 4);
  const uint32_t b1 = readU32(profile, 8);
  const uint32_t b2 = readU32(profile, 12);
  const uint32_t b3 = readU32(profile, 16);
  const auto bit = [](uint32_t mask, int number) { return ((mask >> number) & 1) != 0; };
  // n maps onto the option words at offsets 4, 8, 12 and 16: n = 2 reads global bit 3, 5 reads B1
  // bit 1, 14 B2 bit 1, 26 B3 bit 1; 8 and 29 both read B3 bit 4, checked first so that 8 never
  // reaches the B1 range.
  if (n == 8 || n == 29) return bit(b3, 4);
  if (n >= 0 && n <= 4) return bit(global, n + 1);
  if (n >= 5 && n <= 13) return bit(b1, n - 4);
  if (n >= 14 && n <= 25) return bit(b2, n - 13);
  if (n >= 26 && n <= 28) return bit(b3, n - 25);
  if (n == 30) return bit(b3, 5);
  if (n == 31) return bit(b3, 7);
  return false;
}

int32_t CCapiSession::Duration() const {
  // Seconds of the running connection, else those of the last one.
  if (connectStart_) return static_cast<int32_t>(secondsSince(*connectStart_));
  return lastDuration_;
}

// ---- Settings --------------------------------------------------------------------------------

void CCapiSession::SetAcceptTexts(std::string type1, std::string type2, std::string type32) {
  acceptTexts_[0] = std::move(type1);
  acceptTexts_[1] = std::move(type2);
  acceptTexts_[2] = std::move(type32);
}

const std::string& CCapiSession::AcceptText(int32_t callType) const {
  // Call type 2 uses slot 1, types 4 and 32 slot 2, and every other type slot 0.
  if (callType == 2) return acceptTexts_[1];
  if (callType == 4 || callType == 32) return acceptTexts_[2];
  return acceptTexts_[0];
}

bool CCapiSession::SetProtocol(const std::string& text) {
  // "V.110" stands for "210"; otherwise the first three characters are read as hex digits for B1,
  // B2 and B3 and the rest is ignored: "710" gives 7, 1, 0. A bad text leaves every setting as it
  // was.
  const std::string digits = text == "V.110" ? "210" : text;
  if (digits.size() < 3) return false;
  std::array<uint16_t, 3> protocol{};
  for (size_t i = 0; i < 3; ++i) {
    const int digit = platform::hexDigitValue(digits[i]);
    if (digit < 0) return false;
    protocol[i] = static_cast<uint16_t>(digit);
  }
  explicitProtocol_ = protocol;
  callType_ = 32;
  setProtocols(32, false);
  return true;
}

std::string CCapiSession::ProtocolText() const {
  char text[8];
  // Low nibble of each protocol: 7, 1, 0 gives "710".
  std::snprintf(text, sizeof text, "%1X%1X%1X", protocols_.b1 & 0xF, protocols_.b2 & 0xF, protocols_.b3 & 0xF);
  return text;
}

void CCapiSession::SetFax(std::string stationId, std::string header, uint16_t format) {
  // Station id and header go into every fax configuration setProtocols builds; the format only
  // when it is asked for, as Connect does.
  faxStationId_ = std::move(stationId);
  faxHeader_ = std::move(header);
  faxFormat_ = format;
}

void CCapiSession::setProtocols(int32_t callType, bool faxFormat) {
  // Each setting is built from scratch, so no configuration of an earlier call type carries over.
  BProtocolSetting s;
  switch (callType) {
    case 1:
    case 16:
      s.mask = 0x10032;
      s.b1 = 1;
      s.b2 = 1;
      break;
    case 2:
      s.mask = 0x20000;
      s.b1 = s.b2 = s.b3 = 4;
      s.b3Configuration = words({1, faxFormat ? faxFormat_ : uint16_t{0}}) + lengthPrefixed(faxStationId_) +
                          lengthPrefixed(faxHeader_);
      break;
    case 4:
      s.mask = 0x10;
      s.b1 = 8;
      s.b2 = 1;
      s.b3 = 7;
      break;
    case 32:
      s.mask = 0x4;
      if (explicitProtocol_) {
        s.b1 = (*explicitProtocol_)[0];
        s.b2 = (*explicitProtocol_)[1];
        s.b3 = (*explicitProtocol_)[2];
      }
      break;
    default:
      s.mask = 0x30016;
      break;
  }
  // The CIP value is the lowest set bit of the mask: 0x10032 and 0x30016 give 1, 0x20000 gives 17,
  // 0x10 gives 4 and 0x4 gives 2.
  for (uint16_t bit = 0; bit < 32; ++bit) {
    if (s.mask & (1u << bit)) {
      s.cip = bit;
      break;
    }
  }
  // For call type 32, some B1 protocols override that CIP and bring their own configuration, as do
  // some B2 protocols; any other value is sent without one.
  if (callType == 32) {
    if (s.b1 == 2) {
      s.b1Configuration = words({0, 8, 0, 0});
      s.cip = 2;
      s.llc = std::string("\x7C\x04\x88\x90\x21\xE8", 6);  // V.110 asynchronous rate adaptation
    } else if (s.b1 == 7 || s.b1 == 8) {
      s.b1Configuration = words({0, 8, 0, 0, 16, 3});
      s.cip = 4;
    }
    if (s.b2 == 7) {
      s.b2Configuration = words({0});
    } else if (s.b2 == 8) {
      s.b2Configuration = std::string("\x03\x01\x08\x07\x00", 5) + words({2048, 250});
    } else if (s.b2 == 9) {
      s.b2Configuration = std::string("\x00\x01\x80\x07\x00", 5);
    }
  }
  protocols_ = std::move(s);
}

// ---- Incoming calls --------------------------------------------------------------------------

bool CCapiSession::listsNumber(const std::string& text, const std::string& number) {
  // Items are read from index 1 until GetListItem returns an empty one; '?' matches any one
  // character and lengths must agree, so "12?4,567" lists "1234" but not "123".
  for (int index = 1;; ++index) {
    const std::string entry = GetListItem(text, index, ',', true);
    if (entry.empty()) return false;
    if (entry.size() != number.size()) continue;
    bool match = true;
    for (size_t i = 0; i < entry.size() && match; ++i) match = entry[i] == '?' || entry[i] == number[i];
    if (match) return true;
  }
}

int32_t CCapiSession::acceptedCallType(int32_t cipCallType) const {
  // "*" accepts any number. Slots are tried in order, so a number listed in slots 0 and 1 gives
  // call type 1, and with slots "", "*", "" every call listened to becomes call type 2.
  const auto accepts = [&](const std::string& text) { return text == "*" || listsNumber(text, calledNumber_); };
  if (accepts(acceptTexts_[0])) return 1;
  if (accepts(acceptTexts_[1])) return 2;
  if (accepts(acceptTexts_[2])) return 32;
  // An exact match keeps the type the CIP gave; -1 means the call is not for us.
  if ((cipCallType == 0 || cipCallType == 1) && calledNumber_ == acceptTexts_[0]) return cipCallType;
  if (cipCallType == 2 && calledNumber_ == acceptTexts_[1]) return 2;
  if (cipCallType == 32 && calledNumber_ == acceptTexts_[2]) return 32;
  return -1;
}

void CCapiSession::OnIncomingCall(const CapiMessage& indication) {
  const _cmsg& m = indication.cmsg();
  if (listening_) {
    // Numbers are taken only while listening; otherwise the trace shows the previous call's
    // numbers and the call is rejected.
    callingNumber_ = digitsAfter(m.CallingPartyNumber, 2);
    callingNumberCopy_ = callingNumber_;
    calledNumber_ = digitsAfter(m.CalledPartyNumber, 1);
  }
  Trace("CAPI:calling number=%s, called number=%s, CIP=%04X\n", callingNumber_.c_str(), calledNumber_.c_str(),
        m.CIPValue);
  if (!listening_) {
    sendConnectResp(indication.address(), m.Messagenumber, kRejectNormalClearing);
    return;
  }
  // The queue keeps what the owner has not taken yet of the calls before; each call's events
  // carry its own numbers.
  cip_ = m.CIPValue;
  connectIndNumber_ = m.Messagenumber;
  // 'R' is queued before the call type is known, so a call ignored below is still reported.
  queueCallEvent('R');
  int32_t cipCallType = 0;
  // CIP 17 gives call type 2 and an extra 'F', CIP 2 gives call type 32 and an 'M', and any CIP
  // not listed keeps 0.
  switch (cip_) {
    case 1: case 4: case 5: case 16: case 26:
      cipCallType = 1;
      break;
    case 2:
      cipCallType = 32;
      queueCallEvent('M');
      break;
    case 17:
      cipCallType = 2;
      queueCallEvent('F');
      break;
  }
  const int32_t accepted = acceptedCallType(cipCallType);
  // An ignored call still sets callType_ and the protocols from its CIP.
  callType_ = accepted != -1 ? accepted : cipCallType;
  setProtocols(callType_, false);
  if (accepted == -1) {
    sendConnectResp(indication.address(), m.Messagenumber, kRejectIgnore);
    return;
  }
  // Accepted: rings repeat from now on, and the call is alerted.
  ringTimer_ = TimerStart(kRingRepeatMs);
  CapiMessage alert;
  alert.header(0, CAPI_ALERT, CAPI_REQ, 0, indication.address());
  send(alert);
}

void CCapiSession::OnForeignCall(const CapiMessage& indication) {
  Trace("CAPI:second call ignored (%X)\n", indication.address());
  // Ignored rather than rejected, answered with the indication's own message number.
  sendConnectResp(indication.address(), indication.cmsg().Messagenumber, kRejectIgnore);
}

void CCapiSession::OnAlertRefused() {
  // Another application takes the call: it is not reported, the calls before it still are.
  events_.dropCall(plci_.Plci());
  ringTimer_.reset();
  sendConnectResp(static_cast<uint32_t>(plci_.Plci()), connectIndNumber_, kRejectIgnore);
}

// ---- Calls -----------------------------------------------------------------------------------

void CCapiSession::OnInfo(const CapiMessage& indication) {
  const _cmsg& m = indication.cmsg();
  const auto element = CapiStructContent(m.InfoElement);
  // Charges are the element's first four bytes, low byte first; a shorter element changes nothing
  // and is still answered.
  if (element.size() >= 4) {
    if (m.InfoNumber == kInfoChargeUnits) chargeUnits_ = static_cast<int32_t>(readU32(element, 0));
    if (m.InfoNumber == kInfoChargeCurrency) chargeCurrency_ = static_cast<int32_t>(readU32(element, 0));
  }
  sendResponse(indication, CAPI_INFO);
}

void CCapiSession::OnReleaseCall(const CapiMessage& indication) {
  // The released call was the held one, so nothing is held any more.
  if (heldPlci_ != -1 && indication.plci() == (static_cast<uint32_t>(heldPlci_) & 0xFFFF)) heldPlci_ = -1;
  reason_ = indication.cmsg().Reason;
  Trace("CAPI:Reason=%04X\n", reason_);
  // outstanding_ restarts at 0, so a later Answer is not held up by requests of this call.
  outstanding_ = 0;
  releaseDataBlocks();
  QueueEvent('H');
  ringTimer_.reset();
  if (connectStart_) {
    lastDuration_ = static_cast<int32_t>(secondsSince(*connectStart_));
    connectStart_.reset();
  }
  followUp_ = false;
  // The response goes last, after the 'H' is queued and the duration kept.
  sendResponse(indication, CAPI_DISCONNECT);
}

void CCapiSession::OnActiveCall(const CapiMessage& indication) {
  sendResponse(indication, CAPI_CONNECT_ACTIVE);
  connectStart_ = platform::tickCount();
  // With followUp_ set, the B3 link is requested at once.
  if (followUp_) SendConnectB3Req(indication.plci());
}

void CCapiSession::OnDtmf(const CapiMessage& indication) {
  // Each byte of the parameter is one tone, queued as its own event: "12#" queues '1', '2' and
  // '#'.
  for (const uint8_t digit : CapiStructContent(indication.cmsg().FacilityIndicationParameter)) {
    Trace("CAPI:DTMF %c\n", digit);
    QueueEvent(static_cast<char>(digit));
  }
  SendFacilityResp(indication);
}

void CCapiSession::OnPlciReleased(bool hadPlci) {
  // 'H' only when there was a call, nothing is held and listening is off.
  if (hadPlci && heldPlci_ == -1 && !listening_) QueueEvent('H');
  if (connectStart_) {
    lastDuration_ = static_cast<int32_t>(secondsSince(*connectStart_));
    connectStart_.reset();
  }
}

void CCapiSession::OnHeld(const CapiMessage& indication) {
  // RetrieveCall and TransferCall use the PLCI kept here.
  heldPlci_ = static_cast<int32_t>(indication.plci());
  SendFacilityResp(indication);
}

void CCapiSession::OnRetrieved(const CapiMessage& indication) {
  SendFacilityResp(indication);
  // The B3 link that HoldCall took down is requested again.
  SendConnectB3Req(indication.plci());
}

// The PLCI's low byte becomes the controller: 0x0201 gives controller 1.
void CCapiSession::OnCallPlci(int32_t plci) { controller_ = plci & 0xFF; }

// ---- B3 --------------------------------------------------------------------------------------

void CCapiSession::OnConnectB3Ind(const CapiMessage& indication) {
  CapiMessage response;
  response.header(0, CAPI_CONNECT_B3, CAPI_RESP, indication.cmsg().Messagenumber, indication.address());
  // Every incoming B3 connection is accepted.
  response.cmsg().Reject = 0;
  send(response);
}

void CCapiSession::OnReleaseB3(const CapiMessage& indication) {
  reasonB3_ = indication.cmsg().Reason_B3;
  Trace("CAPI:Reason=%04X\n", reasonB3_);
  sendResponse(indication, CAPI_DISCONNECT_B3);
  // During a teardown the call itself is released once its B3 link is down.
  if (followUp_) {
    CapiMessage request;
    request.header(0, CAPI_DISCONNECT, CAPI_REQ, 0, static_cast<uint32_t>(plci_.Plci()));
    send(request);
  }
}

void CCapiSession::OnActiveB3(const CapiMessage& indication) {
  followUp_ = false;
  if (callType_ == 2) {
    // T.30 NCPI: rate, resolution, format, pages (words), then the remote station id.
    const auto ncpi = CapiStructContent(indication.cmsg().NCPI);
    // Byte 8 is the id's length and must fit the rest: a 12-byte NCPI with 3 there gives bytes 9
    // to 11; otherwise the previous id stays.
    if (ncpi.size() >= 9 && ncpi[8] <= ncpi.size() - 9) {
      remoteStationId_.assign(ncpi.begin() + 9, ncpi.begin() + 9 + ncpi[8]);
    }
  }
  sendResponse(indication, CAPI_CONNECT_B3_ACTIVE);
  // Speech calls (call types 0, 1 and 16) listen for DTMF tones when the controller can.
  if ((protocols_.mask & 0x10002) != 0 && ProfileBit(kProfileBitDtmf)) {
    std::string parameter = words({1, 0, 0});
    parameter.push_back('\0');
    sendFacilityReq(indication.address(), kSelectorDtmf, parameter);
  }
}

void CCapiSession::OnData(const CapiMessage& indication) {
  const auto& block = indication.data();
  // A block is kept only when there is one and keeping is switched on.
  if (!block.empty() && keepReceivedData_) {
    // The viewer's mask as last answered: asked at construction it would still be unknown,
    // since the query never waits for the viewer.
    if ((TraceWindowQuery() & kTraceMaskData) != 0) {
      for (const uint8_t byte : block) TraceWindowByte(false, byte);
    }
    received_[nextReceived_] = block;
    // received_ is a ring: with N slots, block N + 1 overwrites the first.
    nextReceived_ = (nextReceived_ + 1) % received_.size();
  }
  CapiMessage response;
  response.header(0, CAPI_DATA_B3, CAPI_RESP, indication.cmsg().Messagenumber, indication.address());
  // The response echoes DataHandle and goes out whether or not the block was kept.
  response.cmsg().DataHandle = indication.cmsg().DataHandle;
  send(response);
}

void CCapiSession::OnT90Active(const CapiMessage& indication) { sendResponse(indication, CAPI_CONNECT_B3_T90_ACTIVE); }

void CCapiSession::OnResetB3() { releaseDataBlocks(); }

void CCapiSession::OnDataConf(const CapiMessage& confirmation) {
  // Slot DataHandle % size is cleared: with 8 slots, handle 9 clears slot 1.
  sent_[confirmation.cmsg().DataHandle % sent_.size()].clear();
}

void CCapiSession::stopRing() { ringTimer_.reset(); }

// Plain events carry the current PLCI; call events add both numbers and the CIP.
void CCapiSession::QueueEvent(char kind) { queue({.kind = kind, .plci = plci_.Plci()}); }

void CCapiSession::queueCallEvent(char kind) {
  queue({.kind = kind, .plci = plci_.Plci(), .callingNumber = callingNumber_, .calledNumber = calledNumber_,
         .cip = cip_});
}

void CCapiSession::queue(CallEvent event) {
  // At kLimit events nothing more is queued; each lost event is traced, a ring by its numbers.
  if (events_.size() < CallEventQueue::kLimit) {
    events_.push(std::move(event));
  } else if (event.kind == 'R') {
    Trace("CAPI:event queue full, call from %s to %s not reported\n", event.callingNumber.c_str(),
          event.calledNumber.c_str());
  } else {
    Trace("CAPI:event queue full, '%c' dropped\n", event.kind);
  }
}

void CCapiSession::releaseDataBlocks() {
  for (auto& block : received_) block.clear();
  for (auto& block : sent_) block.clear();
  // Reception starts again at slot 0.
  nextReceived_ = 0;
}

}  // namespace quandel
