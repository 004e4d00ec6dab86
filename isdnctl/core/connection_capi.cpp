/*
 * Call control over a session object, built from table-driven automata. ConnectTo, Answer,
 * WaitForCall and Disconnect each pick a state table and start it. At every step Hook polls a
 * registered session, and the state handler reads its B3, release and hold status to change state
 * or finish with an end code. phase_ is the phase the caller sees and is kept beside the
 * automaton. An overall deadline from startTimeout and per-state timers bound every wait. A
 * transfer holds the current call, connects the destination and transfers, and otherwise retrieves
 * the held call with the end code kept in pendingEndCode_.
 */
#include "isdnctl/connection_capi.h"

#include <algorithm>
#include <cstdio>

#include "commlib/timer.h"

namespace quandel {
namespace {

// The connect table; "TransferCall" enters it at "HoldCall".
const AutomatState* connectTable() {
  // Row 1 is HoldCall, so ConnectTo can pass table + 1 to start a transfer without the Connect
  // row. Later states are reached through SetState by id.
  static const AutomatState table[] = {
      {kStateConnect, automatHandler(&CConnectionCAPI::ConnectHandler), "Connect"},
      {kStateHoldCall, automatHandler(&CConnectionCAPI::HoldCallHandler), "HoldCall"},
      {kStateConnectDest, automatHandler(&CConnectionCAPI::ConnectDestHandler), "ConnectDest"},
      {kStateTransferCall, automatHandler(&CConnectionCAPI::TransferCallHandler), "TransferCall"},
      {kStateReConnectSrc, automatHandler(&CConnectionCAPI::ReConnectSrcHandler), "ReConnectSrc"},
      {0, nullptr, "End"},
  };
  // The table is static because Start keeps this pointer beyond the call.
  return table;
}

const AutomatState* disconnectTable() {
  static const AutomatState table[] = {
      {kStateDisconnect, automatHandler(&CConnectionCAPI::DisconnectHandler), "Disconnect"},
      {0, nullptr, "End"},
  };
  return table;
}

const AutomatState* waitTable() {
  static const AutomatState table[] = {
      {kStateWaitForCall, automatHandler(&CConnectionCAPI::WaitForCallHandler), "WaitForCall"},
      {0, nullptr, "End"},
  };
  return table;
}

// Strips spaces, tabs, CR and LF at both ends. Empty or all-blank text gives "". For " 123\n",
// first is 1 and last is 3, so substr(1, 3) gives "123".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

// reasonB3 is looked at only when reason is 0x3400, and every unlisted reason maps to 1. For
// example, 0x3400 with 0x3312 gives 6, and 0x3400 with 0 gives 0.
int32_t EndCodeOfReason(uint16_t reason, uint16_t reasonB3) {
  switch (reason) {
    case 0x3301: case 0x3302: case 0x3303:
      return 20;
    case 0x3400:
      if (reasonB3 == 0) return 0;
      if (reasonB3 == 0x3301) return 21;
      if (reasonB3 == 0x3302 || reasonB3 == 0x3312) return 6;
      return 1;
    case 0x3481: case 0x3482: case 0x3483: case 0x3490: case 0x3492: case 0x349B: case 0x349F:
      return 4;
    case 0x3486: case 0x34A2: case 0x34AC:
      return 12;
    case 0x3491:
      return 3;
    case 0x3495:
      return 18;
    case 0x349C:
      return 19;
    case 0x34B5:
      return 15;
    case 0x34D8:
      return 5;
  }
  return 1;
}

// ---- Operations ------------------------------------------------------------------------------

void CConnectionCAPI::Abort() {
  // A B3-connected call first gets the disconnect table. DisconnectHandler never checks IsAborted,
  // so that table still runs to release.
  if (session_.IsB3Connected()) Disconnect();
  CAutomat::Abort();
}

int32_t CConnectionCAPI::Hook() {
  // Hook runs before each handler, so handlers see freshly polled session state.
  if (session_.IsRegistered()) session_.Poll();
  return 0;
}

bool CConnectionCAPI::IsConnected() {
  // Call type 16 counts as connected without B3, which matches ConnectHandler finishing a
  // timed-out type-16 call as connected.
  return session_.IsB3Connected() || (callType_ == 16 && phase_ == kPhaseConnected);
}

bool CConnectionCAPI::IsIdle() {
  if (session_.IsRegistered()) session_.Poll();
  // Polls first so the outstanding count is current.
  return CConnection::IsIdle() && session_.Outstanding() == 0;
}

std::string CConnectionCAPI::GetReasonText() const {
  char text[16];
  // For example, reason 0x3400 gives "CAPI:3400", which fits the buffer together with its
  // terminator.
  std::snprintf(text, sizeof text, "CAPI:%04X", session_.Reason());
  return text;
}

bool CConnectionCAPI::HasEvents() {
  if (session_.IsRegistered()) session_.Poll();
  return !session_.EventQueue().empty();
}

int32_t CConnectionCAPI::EventCount() {
  if (session_.IsRegistered()) session_.Poll();
  return static_cast<int32_t>(session_.EventQueue().size());
}

// The phase becomes idle whether or not registration succeeds; only the result reports a failure.
bool CConnectionCAPI::Open() {
  Terminate(kEndSuccess);
  const bool registered = session_.Register(controller_, line_);
  phase_ = kPhaseIdle;
  return registered;
}

// Kind 1 or 16 fills the first accept text, 2 fills the second, and 4 or 32 fills the third. The
// other two are passed empty. Any other kind still records the number but returns false.
bool CConnectionCAPI::SetNumber(int32_t kind, const std::string& text) {
  lastNumberSet_ = text;
  switch (kind) {
    case 1:
    case 16:
      session_.SetAcceptTexts(text, "", "");
      return true;
    case 2:
      session_.SetAcceptTexts("", text, "");
      return true;
    case 4:
    case 32:
      session_.SetAcceptTexts("", "", text);
      return true;
  }
  return false;
}

bool CConnectionCAPI::ConnectTo(const std::string& number, int32_t callType, int32_t seconds) {
  // Call type 0 skips the check. Otherwise it must share a bit with GetCallTypes: 4 & 5 passes, 4
  // & 3 is 0 and is refused.
  if (callType != 0 && (callType & GetCallTypes()) == 0) return false;
  numberToDial_ = trimmed(number);
  callType_ = callType;
  session_.SetKeepReceivedData(false);
  // An existing connection turns this into a transfer starting at HoldCall.
  if (IsConnected()) {
    Start("TransferCall", connectTable() + 1);
  } else {
    Start("Connect", connectTable());
  }
  startTimeout(seconds);
  phase_ = kPhaseConnecting;
  return true;
}

bool CConnectionCAPI::Answer(int32_t callType, int32_t seconds) {
  // numberToDial_ is cleared so that ConnectHandler does not dial on entry and only waits for the
  // answered call. The automaton runs even when session_.Answer fails.
  phase_ = kPhaseConnecting;
  numberToDial_.clear();
  startTimeout(seconds);
  Start("Connect", connectTable());
  return session_.Answer(callType);
}

bool CConnectionCAPI::WaitForCall(bool on) {
  if (on) {
    Start("WaitForCall", waitTable());
  } else {
    session_.ListenOff();
    Terminate(kEndSuccess);
  }
  phase_ = kPhaseIdle;
  return true;
}

bool CConnectionCAPI::Disconnect() {
  // A repeated call while disconnecting does not restart the table.
  if (phase_ == kPhaseDisconnecting) return true;
  if (IsReleased()) {
    phase_ = kPhaseIdle;
    Terminate(kEndSuccess);
    return true;
  }
  phase_ = kPhaseDisconnecting;
  Start("Disconnect", disconnectTable());
  return true;
}

void CConnectionCAPI::startTimeout(int32_t seconds) {
  // The reset means seconds below 1 leave no deadline, and timedOut stays false. For example,
  // 3000000 s is clamped to 2147483 s, which is 2147483000 ms.
  timeout_.reset();
  // Beyond about 24 days a deadline can no longer be told from a past one; the timer keeps the
  // longest it can.
  constexpr int32_t kLongestSeconds = 0x7FFFFFFF / 1000;
  if (seconds >= 1) timeout_ = TimerStart(static_cast<uint32_t>(std::min(seconds, kLongestSeconds)) * 1000u);
}

bool CConnectionCAPI::timedOut() const { return timeout_ && TimerTimeout(*timeout_); }

void CConnectionCAPI::finish(int32_t phase, int32_t endCode) {
  phase_ = phase;
  Terminate(endCode);
}

// ---- States ----------------------------------------------------------------------------------

void CConnectionCAPI::ConnectHandler() {
  // Dials only on the first step and only with a number.
  if (Entered() && !numberToDial_.empty() && !session_.Connect(numberToDial_, callType_)) {
    finish(kPhaseIdle, kEndFailure);
    return;
  }
  // A connection wins over a release, an abort or a timeout seen in the same step. Call types 4
  // and 32 keep received data.
  if (session_.IsB3Connected()) {
    if (callType_ == 4 || callType_ == 32) session_.SetKeepReceivedData(true);
    finish(kPhaseConnected, kEndSuccess);
  } else if (session_.IsReleased()) {
    finish(kPhaseIdle, EndCodeOfReason(session_.Reason(), session_.ReasonB3()));
  } else if (IsAborted()) {
    session_.DisconnectStep();
    finish(kPhaseIdle, kEndAborted);
  } else if (timedOut()) {
    // A call of type 16 that times out counts as connected.
    if (callType_ == 16) {
      finish(kPhaseConnected, kEndSuccess);
    } else {
      session_.DisconnectStep();
      finish(kPhaseIdle, kEndTimeout);
    }
  }
}

void CConnectionCAPI::HoldCallHandler() {
  if (Entered()) {
    // Every exit of the transfer uses kEndTimeout unless a later state sets another code. A failed
    // hold leaves the source call connected.
    pendingEndCode_ = kEndTimeout;
    if (!session_.HoldCall()) {
      finish(kPhaseConnected, kEndTimeout);
      return;
    }
    stateTimer_ = TimerStart(kHoldTimeoutMs);
  }
  if (session_.IsHeld()) {
    SetState(kStateConnectDest);
  } else if (session_.IsReleased()) {
    finish(kPhaseIdle, kEndTimeout);
  } else if (timedOut()) {
    SetState(kStateReConnectSrc);
  } else if (TimerTimeout(stateTimer_)) {
    finish(kPhaseConnected, kEndTimeout);
  }
}

void CConnectionCAPI::ConnectDestHandler() {
  if (Entered()) {
    // A failed dial goes on to retrieval with pendingEndCode_ still kEndTimeout from HoldCall.
    if (!session_.Connect(numberToDial_, callType_)) {
      phase_ = kPhaseIdle;
      SetState(kStateReConnectSrc);
      return;
    }
    // Without an overall deadline, the transfer starts without waiting for B3.
    if (!timeout_) {
      SetState(kStateTransferCall);
      return;
    }
  }
  if (session_.IsB3Connected()) {
    SetState(kStateTransferCall);
  } else if (session_.IsReleased()) {
    // A release while HeldPlci() is not -1 goes back to the held call with the reason's end code.
    if (session_.HeldPlci() != -1) {
      pendingEndCode_ = EndCodeOfReason(session_.Reason(), session_.ReasonB3());
      SetState(kStateReConnectSrc);
    } else {
      finish(kPhaseIdle, kEndDestinationReleased);
    }
  } else if (timedOut()) {
    pendingEndCode_ = kEndTimeout;
    SetState(kStateReConnectSrc);
  }
}

void CConnectionCAPI::TransferCallHandler() {
  if (Entered()) {
    // The TransferCall result is ignored. A later release with HeldPlci() -1 counts as success.
    session_.TransferCall();
    stateTimer_ = TimerStart(kTransferTimeoutMs);
  }
  if (session_.IsReleased()) {
    if (session_.HeldPlci() != -1) {
      pendingEndCode_ = EndCodeOfReason(session_.Reason(), session_.ReasonB3());
      SetState(kStateReConnectSrc);
    } else {
      finish(kPhaseIdle, kEndSuccess);
    }
  } else if (timedOut() || TimerTimeout(stateTimer_)) {
    pendingEndCode_ = kEndTimeout;
    SetState(kStateReConnectSrc);
  }
}

// Its checks do not end the step: a later one that also holds sets phase and end code again.
void CConnectionCAPI::ReConnectSrcHandler() {
  if (Entered()) {
    // A failed retrieve ends at once with the pending code.
    if (!session_.RetrieveCall()) {
      finish(kPhaseIdle, pendingEndCode_);
      return;
    }
    stateTimer_ = TimerStart(kTransferTimeoutMs);
  }
  // Every check finishes with pendingEndCode_, so only the phase can differ. If B3 is connected
  // and stateTimer_ has also expired, the phase ends idle.
  if (session_.IsB3Connected()) finish(kPhaseConnected, pendingEndCode_);
  if (session_.IsReleased() && session_.HeldPlci() == -1) finish(kPhaseIdle, pendingEndCode_);
  if (timedOut()) finish(kPhaseIdle, pendingEndCode_);
  if (TimerTimeout(stateTimer_)) finish(kPhaseIdle, pendingEndCode_);
}

void CConnectionCAPI::DisconnectHandler() {
  // When B3 is already closing, no new DisconnectStep is issued. After that, the handler waits for
  // the release.
  if (Entered() && !session_.IsB3Closing() && !session_.DisconnectStep()) {
    finish(kPhaseIdle, kEndFailure);
    return;
  }
  if (!session_.IsReleased()) return;
  int32_t code = kEndFailure;
  // For example, reason 0x3400 with ReasonB3 0x3312 gives kEndDestinationReleased. Any reason
  // other than 0 or 0x3400 gives kEndFailure.
  if (session_.Reason() == 0) {
    code = kEndSuccess;
  } else if (session_.Reason() == 0x3400) {
    const uint16_t b3 = session_.ReasonB3();
    code = b3 == 0 || b3 == 0x3301 ? kEndSuccess : b3 == 0x3312 ? kEndDestinationReleased : kEndFailure;
  }
  finish(kPhaseIdle, code);
}

void CConnectionCAPI::WaitForCallHandler() {
  if (Entered()) {
    // A failed ListenOn terminates and leaves the phase idle as set by WaitForCall. There is no
    // deadline, so waiting lasts until B3 connects.
    if (!session_.ListenOn()) {
      Terminate(kEndFailure);
      return;
    }
    phase_ = kPhaseWaiting;
  }
  if (session_.IsB3Connected()) finish(kPhaseConnected, kEndSuccess);
}

}  // namespace quandel
