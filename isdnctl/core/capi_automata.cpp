/*
 * Runs the listen, PLCI and NCCI state automata over CAPI messages. Pass makes a message current
 * and runs one Step of the base automaton, which calls the handler of the current table row. Each
 * handler matches the passing message by command and subcommand, moves state with SetState and
 * reports to the session. A new state's handler runs only on a later Step, and it calls Entered to
 * clear the flag that SetState raised; P0 and N0 use that flag to clear their ids on arrival. The
 * PLCI automaton also consults the session's held PLCI, and the NCCI one remembers where a failed
 * disconnect returns.
 */
#include "isdnctl/capi_automata.h"

#include "isdnctl/capi_session.h"

namespace quandel {
namespace {

constexpr uint16_t kSelectorDtmf = 1;
constexpr uint16_t kSelectorSupplementary = 3;
constexpr int32_t kFunctionHold = 2;
constexpr int32_t kFunctionRetrieve = 3;
constexpr int32_t kFunctionTransfer = 6;


}  // namespace

// ---- CapiAutomat -----------------------------------------------------------------------------

void CapiAutomat::Pass(const CapiMessage& message) {
  // A reaction may send a message that passes while this one is still passing.
  const CapiMessage* outer = message_;
  message_ = &message;
  Step();
  // Restoring the outer message lets the outer handler's remaining checks still see its own
  // message after a nested Pass.
  message_ = outer;
}

const CapiMessage* CapiAutomat::passing(uint8_t command, uint8_t subcommand) const {
  // Outside Pass this yields null, so handlers then only do their entry work.
  return message_ && message_->is(command, subcommand) ? message_ : nullptr;
}

// ---- Listen ----------------------------------------------------------------------------------

ListenAutomat::ListenAutomat(CCapiSession& session) : CapiAutomat(session) {
  // The table is shared by every instance. The row with id 0 ends Lookup's search, so an unknown
  // id lands on it, and its null handler makes Step run nothing.
  static const AutomatState table[] = {
      {L_0, automatHandler(&ListenAutomat::L0), "L_0"},
      {L_01, automatHandler(&ListenAutomat::L01), "L_01"},
      {L_1, automatHandler(&ListenAutomat::L1), "L_1"},
      {L_11, automatHandler(&ListenAutomat::L11), "L_11"},
      {0, nullptr, "End"},
  };
  Start("Listen", table);
}

void ListenAutomat::L0() {
  Entered();
  if (passing(CAPI_LISTEN, CAPI_REQ)) SetState(L_01);
}

// A confirmation carries no CIP mask, so it reads as 0 here: after any confirmation the
// automaton stands in L_0 again (from L_11 only with info 0).
void ListenAutomat::L01() {
  Entered();
  if (const CapiMessage* m = passing(CAPI_LISTEN, CAPI_CONF)) {
    SetState(m->cmsg().Info != 0 || m->cmsg().CIPmask == 0 ? L_0 : L_1);
  }
}

void ListenAutomat::L1() {
  Entered();
  if (passing(CAPI_LISTEN, CAPI_REQ)) SetState(L_11);
}

void ListenAutomat::L11() {
  Entered();
  if (const CapiMessage* m = passing(CAPI_LISTEN, CAPI_CONF)) {
    // Example: Info 1 leaves the automaton in L_1 whatever the mask.
    SetState(m->cmsg().Info != 0 || m->cmsg().CIPmask != 0 ? L_1 : L_0);
  }
}

// ---- PLCI ------------------------------------------------------------------------------------

PlciAutomat::PlciAutomat(CCapiSession& session) : CapiAutomat(session) {
  static const AutomatState table[] = {
      {P_0, automatHandler(&PlciAutomat::P0), "P_0"},
      {P_01, automatHandler(&PlciAutomat::P01), "P_01"},
      {P_1, automatHandler(&PlciAutomat::P1), "P_1"},
      {P_2, automatHandler(&PlciAutomat::P2), "P_2"},
      {P_3, automatHandler(&PlciAutomat::P3), "P_3"},
      {P_4, automatHandler(&PlciAutomat::P4), "P_4"},
      {P_ACT, automatHandler(&PlciAutomat::PACT), "P_ACT"},
      {P_5, automatHandler(&PlciAutomat::P5), "P_5"},
      {P_6, automatHandler(&PlciAutomat::P6), "P_6"},
      {P_0RES, automatHandler(&PlciAutomat::P0RES), "P_0RES"},
      {P_HELD, automatHandler(&PlciAutomat::PHELD), "P_HELD"},
      {P_RES, automatHandler(&PlciAutomat::PRES), "P_RES"},
      {0, nullptr, "End"},
  };
  Start("PLCI", table);
}

bool PlciAutomat::IsOurs(const CapiMessage& message) const {
  const auto plci = static_cast<int32_t>(message.plci());
  // Only the low 16 bits of a stored id are compared, so a stored 0x10101 matches a message PLCI
  // of 0x0101; -1 stands for no id.
  return (plci_ != -1 && plci == (plci_ & 0xFFFF)) ||
         (session_.HeldPlci() != -1 && plci == (session_.HeldPlci() & 0xFFFF));
}

void PlciAutomat::Forget() {
  plci_ = -1;
  // On its next Step, P0 sees the entry flag and reports the release with plci_ already -1.
  SetState(P_0);
}

const CapiMessage* PlciAutomat::ours(uint8_t command, uint8_t subcommand) const {
  const CapiMessage* m = passing(command, subcommand);
  return m && IsOurs(*m) ? m : nullptr;
}

const CapiMessage* PlciAutomat::ourDisconnectInd() const {
  const CapiMessage* m = passing(CAPI_DISCONNECT, CAPI_IND);
  if (!m) return nullptr;
  // While a call is held, only the held PLCI's DISCONNECT_IND counts here.
  const int32_t our = session_.HeldPlci() != -1 ? session_.HeldPlci() : plci_;
  return our != -1 && static_cast<int32_t>(m->plci()) == (our & 0xFFFF) ? m : nullptr;
}

const CapiMessage* PlciAutomat::facilityInd(uint16_t selector) const {
  const CapiMessage* m = ours(CAPI_FACILITY, CAPI_IND);
  return m && m->cmsg().FacilitySelector == selector ? m : nullptr;
}

int32_t PlciAutomat::serviceFunction(const CapiMessage& message, bool request) {
  if (message.cmsg().FacilitySelector != kSelectorSupplementary) return -1;
  const auto parameter = CapiStructContent(request ? message.cmsg().FacilityRequestParameter
                                                   : message.cmsg().FacilityIndicationParameter);
  if (parameter.size() < 2) return -1;
  // The bytes are read little-endian, so {2, 0} gives 2, kFunctionHold. Another selector or fewer
  // than two bytes gives -1, which matches no function.
  return parameter[0] | (parameter[1] << 8);
}

bool PlciAutomat::info() {
  const CapiMessage* m = ours(CAPI_INFO, CAPI_IND);
  if (!m) return false;
  session_.OnInfo(*m);
  return true;
}

bool PlciAutomat::disconnectReqTo5() {
  if (!ours(CAPI_DISCONNECT, CAPI_REQ)) return false;
  SetState(P_5);
  return true;
}

bool PlciAutomat::ourDisconnectTo6() {
  const CapiMessage* m = ourDisconnectInd();
  if (!m) return false;
  SetState(P_6);
  session_.OnReleaseCall(*m);
  return true;
}

// Stops at the first match, so at most one of the three reactions runs per message.
bool PlciAutomat::callRows() { return info() || disconnectReqTo5() || ourDisconnectTo6(); }

bool PlciAutomat::connectResp() {
  const CapiMessage* m = ours(CAPI_CONNECT, CAPI_RESP);
  if (!m) return false;
  // Any nonzero Reject moves to P_5, the state a DISCONNECT_REQ also leads to; 0 moves to P_4.
  SetState(m->cmsg().Reject != 0 ? P_5 : P_4);
  return true;
}

bool PlciAutomat::connectActive() {
  const CapiMessage* m = ours(CAPI_CONNECT_ACTIVE, CAPI_IND);
  if (!m) return false;
  SetState(P_ACT);
  session_.OnActiveCall(*m);
  return true;
}

bool PlciAutomat::facilityTo(int32_t state) {
  // Any facility selector moves the state, unlike facilityInd, which also checks the selector.
  if (!ours(CAPI_FACILITY, CAPI_IND)) return false;
  SetState(state);
  return true;
}

bool PlciAutomat::dtmf() {
  const CapiMessage* m = facilityInd(kSelectorDtmf);
  if (!m) return false;
  session_.OnDtmf(*m);
  return true;
}

void PlciAutomat::P0() {
  if (Entered()) {
    // Runs once per arrival in P_0: it tells the session whether this automaton had a PLCI, then
    // clears it. The first Step after Start also runs it, since Start raises the flag.
    session_.OnPlciReleased(plci_ != -1);
    plci_ = -1;
  }
  if (const CapiMessage* m = passing(CAPI_CONNECT, CAPI_IND)) {
    SetState(P_2);
    // The PLCI is ours before the session reacts, so that its answer passes as ours.
    plci_ = static_cast<int32_t>(m->cmsg().adr.adrPLCI);
    session_.OnIncomingCall(*m);
  } else if (passing(CAPI_CONNECT, CAPI_REQ)) {
    SetState(P_01);
  } else if (const CapiMessage* f = passing(CAPI_FACILITY, CAPI_REQ)) {
    const int32_t function = serviceFunction(*f, true);
    // Only retrieve or transfer requests lead to P_0RES; other facility requests leave the state
    // at P_0.
    if (function == kFunctionRetrieve || function == kFunctionTransfer) SetState(P_0RES);
  }
}

void PlciAutomat::P01() {
  Entered();
  if (const CapiMessage* m = passing(CAPI_CONNECT, CAPI_CONF)) {
    if (m->cmsg().Info != 0) {
      // plci_ is still -1 here, because P_01 is reached only after P0's entry work, so P0 reports
      // no PLCI.
      SetState(P_0);
    } else {
      plci_ = static_cast<int32_t>(m->cmsg().adr.adrPLCI);
      SetState(P_1);
      // State and id are set before the session hears of the PLCI, so messages it sends in
      // reaction pass as ours in P_1.
      session_.OnCallPlci(plci_);
    }
  } else {
    // plci_ is -1 in P_01, so ours() can match here only through the held PLCI.
    facilityTo(P_5);
  }
}

void PlciAutomat::P1() {
  Entered();
  if (callRows()) return;
  if (!connectActive()) facilityTo(P_5);
}

void PlciAutomat::P2() {
  Entered();
  if (callRows() || connectResp()) return;
  if (const CapiMessage* a = ours(CAPI_ALERT, CAPI_CONF)) {
    // Info 3 only notifies the session; the state stays P_2.
    if (a->cmsg().Info == 3) session_.OnAlertRefused();
  } else {
    facilityTo(P_3);
  }
}

void PlciAutomat::P3() {
  Entered();
  if (callRows() || connectResp()) return;
  facilityTo(P_5);
}

void PlciAutomat::P4() {
  Entered();
  if (callRows()) return;
  if (!connectActive()) facilityTo(P_5);
}

void PlciAutomat::PACT() {
  Entered();
  if (callRows() || dtmf()) return;
  if (const CapiMessage* m = facilityInd(kSelectorSupplementary)) {
    // Other supplementary functions leave P_ACT unchanged.
    if (serviceFunction(*m, false) == kFunctionHold) {
      session_.OnHeld(*m);
      SetState(P_HELD);
    }
  }
}

void PlciAutomat::P5() {
  Entered();
  if (info() || ourDisconnectTo6()) return;
  // A facility indication moves to P_5 again, raising its entry flag once more.
  facilityTo(P_5);
}

void PlciAutomat::P6() {
  Entered();
  // Only our DISCONNECT_RESP leaves P_6; P0 then reports the release and clears plci_.
  if (ours(CAPI_DISCONNECT, CAPI_RESP)) SetState(P_0);
}

void PlciAutomat::P0RES() {
  Entered();
  if (const CapiMessage* m = ours(CAPI_FACILITY, CAPI_CONF)) {
    // A nonzero Info leaves the automaton in P_0RES.
    if (m->cmsg().Info == 0) SetState(P_RES);
  }
}

void PlciAutomat::PHELD() {
  Entered();
  if (disconnectReqTo5()) return;
  if (const CapiMessage* m = passing(CAPI_DISCONNECT, CAPI_IND)) {
    const auto plci = static_cast<int32_t>(m->plci());
    if (session_.HeldPlci() != -1 && plci == (session_.HeldPlci() & 0xFFFF)) {
      // The held call went. With a call placed meanwhile the state stays for that one; when the
      // held call was the only one, the line is free, or the automaton would wait here for ever.
      if (plci_ == -1 || (plci_ & 0xFFFF) == plci) {
        // Taking the held id keeps plci_ set, so P_0 reports a released PLCI once the
        // DISCONNECT_RESP passes.
        plci_ = session_.HeldPlci();
        SetState(P_6);
      }
      session_.OnReleaseCall(*m);
    } else if (plci_ != -1 && plci == (plci_ & 0xFFFF)) {
      SetState(P_6);
      session_.OnReleaseCall(*m);
    }
    return;
  }
  // The follow-up flag is set before connectActive calls OnActiveCall, so the session already sees
  // it there.
  if (ours(CAPI_CONNECT_ACTIVE, CAPI_IND)) {
    session_.SetFollowUp(true);
    connectActive();
    return;
  }
  if (const CapiMessage* m = passing(CAPI_CONNECT, CAPI_CONF)) {
    // This is matched with passing rather than ours, because the new PLCI is not ours yet. Taking
    // it here is what lets the new call's CONNECT_ACTIVE_IND pass as ours.
    if (m->cmsg().Info == 0 && session_.HeldPlci() != -1) plci_ = static_cast<int32_t>(m->cmsg().adr.adrPLCI);
    return;
  }
  if (dtmf()) return;
  if (const CapiMessage* m = facilityInd(kSelectorSupplementary)) {
    if (serviceFunction(*m, false) == kFunctionRetrieve) {
      // The state moves before the session hears of the retrieve, as in P0's CONNECT_IND.
      SetState(P_ACT);
      session_.OnRetrieved(*m);
    }
  }
}

void PlciAutomat::PRES() {
  Entered();
  if (disconnectReqTo5() || ourDisconnectTo6() || dtmf()) return;
  if (const CapiMessage* m = facilityInd(kSelectorSupplementary)) {
    const int32_t function = serviceFunction(*m, false);
    if (function == kFunctionRetrieve || function == kFunctionTransfer) {
      // plci_ was -1 since P_0, so this indication matched as ours only through the held PLCI;
      // that PLCI now becomes the automaton's own.
      plci_ = static_cast<int32_t>(m->plci());
      SetState(P_ACT);
      session_.OnRetrieved(*m);
    }
  }
}

// ---- NCCI ------------------------------------------------------------------------------------

NcciAutomat::NcciAutomat(CCapiSession& session) : CapiAutomat(session) {
  // NCCI handlers never compare the NCCI, so any matching B3 message moves this automaton.
  static const AutomatState table[] = {
      {N_0, automatHandler(&NcciAutomat::N0), "N_0"},
      {N_01, automatHandler(&NcciAutomat::N01), "N_01"},
      {N_1, automatHandler(&NcciAutomat::N1), "N_1"},
      {N_2, automatHandler(&NcciAutomat::N2), "N_2"},
      {N_3, automatHandler(&NcciAutomat::N3), "N_3"},
      {N_ACT, automatHandler(&NcciAutomat::NACT), "N_ACT"},
      {N_4, automatHandler(&NcciAutomat::N4), "N_4"},
      {N_5, automatHandler(&NcciAutomat::N5), "N_5"},
      {0, nullptr, "End"},
  };
  Start("NCCI", table);
}

bool NcciAutomat::disconnect(int32_t returnState) {
  if (passing(CAPI_DISCONNECT_B3, CAPI_REQ)) {
    // The return state lets N4 go back when the DISCONNECT_B3_CONF reports failure.
    returnState_ = returnState;
    SetState(N_4);
    return true;
  }
  if (const CapiMessage* m = passing(CAPI_DISCONNECT_B3, CAPI_IND)) {
    SetState(N_5);
    session_.OnReleaseB3(*m);
    return true;
  }
  return false;
}

void NcciAutomat::N0() {
  // Each arrival in N_0 clears the NCCI, including the return from N_5 and a failed N_01.
  if (Entered()) ncci_ = -1;
  if (passing(CAPI_CONNECT_B3, CAPI_REQ)) {
    SetState(N_01);
  } else if (const CapiMessage* m = passing(CAPI_CONNECT_B3, CAPI_IND)) {
    SetState(N_1);
    ncci_ = static_cast<int32_t>(m->cmsg().adr.adrNCCI);
    session_.OnConnectB3Ind(*m);
  }
}

void NcciAutomat::N01() {
  Entered();
  if (const CapiMessage* m = passing(CAPI_CONNECT_B3, CAPI_CONF)) {
    if (m->cmsg().Info != 0) {
      SetState(N_0);
    } else {
      ncci_ = static_cast<int32_t>(m->cmsg().adr.adrNCCI);
      SetState(N_2);
    }
  }
}

void NcciAutomat::N1() {
  Entered();
  if (const CapiMessage* m = passing(CAPI_CONNECT_B3, CAPI_RESP)) {
    if (m->cmsg().Reject == 0) {
      SetState(N_2);
    } else if (m->cmsg().Reject == 2) {
      returnState_ = N_1;
      SetState(N_4);
    }
    return;
  }
  disconnect(N_1);
}

void NcciAutomat::N2() {
  Entered();
  if (const CapiMessage* m = passing(CAPI_CONNECT_B3_ACTIVE, CAPI_IND)) {
    SetState(N_ACT);
    session_.OnActiveB3(*m);
    return;
  }
  disconnect(N_2);
}

void NcciAutomat::N3() {
  Entered();
  if (passing(CAPI_RESET_B3, CAPI_IND)) {
    // Here the session hears of the message before the state moves, unlike in N2.
    session_.OnResetB3();
    SetState(N_ACT);
    return;
  }
  disconnect(N_3);
}

void NcciAutomat::NACT() {
  Entered();
  if (passing(CAPI_RESET_B3, CAPI_REQ)) {
    SetState(N_3);
  } else if (const CapiMessage* c = passing(CAPI_DATA_B3, CAPI_CONF)) {
    session_.OnDataConf(*c);
  } else if (const CapiMessage* d = passing(CAPI_DATA_B3, CAPI_IND)) {
    session_.OnData(*d);
  } else if (const CapiMessage* t = passing(CAPI_CONNECT_B3_T90_ACTIVE, CAPI_IND)) {
    session_.OnT90Active(*t);
  } else {
    // Data and T90 messages keep the state at N_ACT; a disconnect started from here returns to
    // N_ACT if it fails.
    disconnect(N_ACT);
  }
}

void NcciAutomat::N4() {
  Entered();
  if (const CapiMessage* m = passing(CAPI_DISCONNECT_B3, CAPI_IND)) {
    SetState(N_5);
    session_.OnReleaseB3(*m);
  } else if (const CapiMessage* c = passing(CAPI_DISCONNECT_B3, CAPI_CONF)) {
    // Info 0 keeps the automaton in N_4, waiting for the DISCONNECT_B3_IND.
    if (c->cmsg().Info != 0) SetState(returnState_);
  }
}

void NcciAutomat::N5() {
  Entered();
  // N0 clears the NCCI on the next Step.
  if (passing(CAPI_DISCONNECT_B3, CAPI_RESP)) SetState(N_0);
}

}  // namespace quandel
