// The three automata that follow one CAPI 2.0 application's state towards the driver, after
// the state diagrams of the standard: "Listen" (the listen request), "PLCI" (the physical
// connection of one call, with hold, retrieve and explicit call transfer) and "NCCI" (the B3
// logical connection). The session passes every message it sends or fetches through all three,
// in that order, and steps each once per poll without a message. Several PLCI and NCCI
// transitions carry out the session's reactions (answers, follow-up requests).
//
// Owned by the session, on the control's window thread. A message may pass re-entrantly: a
// reaction sends a message that passes through the automata while the first is still passing.
#pragma once

#include <cstdint>

#include "isdnctl/automat.h"
#include "isdnctl/capi_message.h"

namespace quandel {

class CCapiSession;

// State ids.
enum : int32_t {
  L_0 = 207, L_01 = 208, L_1 = 209, L_11 = 210,
  P_0 = 233, P_01 = 234, P_1 = 235, P_2 = 236, P_3 = 237, P_4 = 238, P_ACT = 239, P_5 = 240, P_6 = 241,
  P_0RES = 242, P_HELD = 243, P_RES = 244,
  N_0 = 269, N_01 = 270, N_1 = 271, N_2 = 272, N_3 = 273, N_ACT = 274, N_4 = 275, N_5 = 276,
};

// The part the three share: the message passing now (none during a plain step).
class CapiAutomat : public CAutomat {
 public:
  explicit CapiAutomat(CCapiSession& session) : session_(session) {}

  // Steps once with the message passing.
  void Pass(const CapiMessage& message);

 protected:
  // The message passing now, when it is the given pair.
  const CapiMessage* passing(uint8_t command, uint8_t subcommand) const;
  const CapiMessage* message() const { return message_; }

  CCapiSession& session_;

 private:
  const CapiMessage* message_ = nullptr;
};

class ListenAutomat final : public CapiAutomat {
 public:
  explicit ListenAutomat(CCapiSession& session);

 private:
  void L0();
  void L01();
  void L1();
  void L11();
};

class PlciAutomat final : public CapiAutomat {
 public:
  explicit PlciAutomat(CCapiSession& session);

  // The current PLCI, -1 when none.
  int32_t Plci() const { return plci_; }
  void SetPlci(int32_t plci) { plci_ = plci; }
  // Lets go of the current call without its release (the session keeps or ends it elsewhere):
  // no PLCI, and back to P_0 at the next step.
  void Forget();
  // Whether the message belongs to the current or the held call; a row keyed by PLCI ignores
  // every other, so that a second call never moves the state of the first.
  bool IsOurs(const CapiMessage& message) const;

 private:
  // Our DISCONNECT_IND: for the held PLCI when one is held, else for the current PLCI.
  const CapiMessage* ourDisconnectInd() const;
  // The message of that pair when it belongs to the current or the held call.
  const CapiMessage* ours(uint8_t command, uint8_t subcommand) const;
  const CapiMessage* facilityInd(uint16_t selector) const;
  // The supplementary-service function of a facility message (selector 3), -1 without one.
  static int32_t serviceFunction(const CapiMessage& message, bool request);
  // The rows several states share; each true when it took the message.
  bool callRows();  // INFO_IND, DISCONNECT_REQ and our DISCONNECT_IND
  bool connectResp();
  bool connectActive();
  bool facilityTo(int32_t state);
  bool info();
  bool disconnectReqTo5();
  bool ourDisconnectTo6();
  bool dtmf();

  void P0();
  void P01();
  void P1();
  void P2();
  void P3();
  void P4();
  void PACT();
  void P5();
  void P6();
  void P0RES();
  void PHELD();
  void PRES();

  int32_t plci_ = -1;
};

class NcciAutomat final : public CapiAutomat {
 public:
  explicit NcciAutomat(CCapiSession& session);

  int32_t Ncci() const { return ncci_; }

 private:
  // The B3 disconnect rows several states share: a request (state kept as the return state)
  // and the indication.
  bool disconnect(int32_t returnState);

  void N0();
  void N01();
  void N1();
  void N2();
  void N3();
  void NACT();
  void N4();
  void N5();

  int32_t ncci_ = -1;
  int32_t returnState_ = N_0;
};

}  // namespace quandel
