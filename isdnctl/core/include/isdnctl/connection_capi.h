// A connection over CAPI 2.0: the call-control automaton ("Connect", "TransferCall",
// "Disconnect", "WaitForCall") on top of an embedded CAPI session, which registers the
// application, drives the protocol automata and answers or ignores incoming calls.
//
// Owned by the control on its window thread; stepping it polls the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "isdnctl/capi_session.h"
#include "isdnctl/connection.h"

namespace quandel {

// State ids of the connection's automaton.
enum : int32_t {
  kStateConnect = 196,
  kStateHoldCall = 197,
  kStateConnectDest = 198,
  kStateTransferCall = 199,
  kStateReConnectSrc = 200,
  kStateDisconnect = 201,
  kStateWaitForCall = 206,
};

inline constexpr uint32_t kHoldTimeoutMs = 5000;
inline constexpr uint32_t kTransferTimeoutMs = 30000;

// The end code of a disconnect reason (and the B3 reason that came with it).
int32_t EndCodeOfReason(uint16_t reason, uint16_t reasonB3);

class CConnectionCAPI : public CConnection {
 public:
  CConnectionCAPI() = default;
  const char* GetRuntimeClassName() const override { return "CConnectionCAPI"; }

  // Disconnects first when B3 is connected, then sets the abort flag.
  void Abort() override;
  // Polls the session while it is registered.
  int32_t Hook() override;
  int32_t Step() override { return CAutomat::Step(); }

  int32_t GetKind() const override { return 4; }
  int32_t GetCallTypes() const override { return 0x3B; }
  std::string GetTypeName() const override { return "ISDN"; }
  int32_t GetKind2() const override { return 5; }
  int32_t GetKind3() const override { return 3; }
  int32_t GetKind4() const override { return 3; }
  int32_t GetKind5() const override { return 2; }
  bool SetProtocol(const std::string& text) override { return session_.SetProtocol(text); }
  std::string GetProtocolText() const override { return session_.ProtocolText(); }
  bool IsConnected() override;
  bool IsReleased() override { return session_.IsReleased() && session_.HeldPlci() == -1; }
  bool IsIdle() override;
  std::string GetReasonText() const override;

  void ClearEvents() override { session_.EventQueue().clear(); }
  void AddEvent(char event) override { session_.QueueEvent(event); }
  bool HasEvents() override;
  int32_t EventCount() override;
  char PeekFirstEvent() override { return session_.EventQueue().first(); }
  char PeekLastEvent() override { return session_.EventQueue().last(); }
  std::optional<CallEvent> TakeEvent() override { return session_.EventQueue().take(); }

  // Terminates the automaton with 0 and registers the session for the controller and line.
  bool Open() override;
  int32_t GetChargeUnits() const override { return session_.ChargeUnits(); }
  int32_t GetChargeCurrency() const override { return session_.ChargeCurrency(); }
  std::string GetCallingNumberCopy() const override { return session_.CallingNumberCopy(); }
  std::string GetCallingNumber() const override { return session_.CallingNumber(); }
  std::string GetCalledNumber() const override { return session_.CalledNumber(); }
  int32_t GetDuration() const override { return session_.Duration(); }
  bool ConnectTo(const std::string& number, int32_t callType, int32_t seconds) override;
  // Kind 1 or 16 sets the call-type-1 accept text, 2 the call-type-2 text, 4 or 32 the
  // call-type-32 text, and empties the other two.
  bool SetNumber(int32_t kind, const std::string& text) override;
  bool Answer(int32_t callType, int32_t seconds) override;
  bool WaitForCall(bool on) override;
  bool Disconnect() override;

  void SetController(int32_t controller) { controller_ = controller; }
  int32_t Controller() const { return controller_; }
  CCapiSession& Session() { return session_; }
  const CCapiSession& Session() const { return session_; }

  // The handlers of the states, in the state tables.
  void ConnectHandler();
  void HoldCallHandler();
  void ConnectDestHandler();
  void TransferCallHandler();
  void ReConnectSrcHandler();
  void DisconnectHandler();
  void WaitForCallHandler();

 private:
  void startTimeout(int32_t seconds);
  bool timedOut() const;
  // Ends the automaton in a phase.
  void finish(int32_t phase, int32_t endCode);


  CCapiSession session_;
  int32_t controller_ = 0;
  std::optional<uint32_t> timeout_;  // the overall time-out, when there is one
  uint32_t stateTimer_ = 0;          // hold and transfer timers, started on entry
  int32_t pendingEndCode_ = 0;
};

}  // namespace quandel
