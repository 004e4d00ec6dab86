// The call-control abstraction of the ISDN control: an automaton whose operations place a
// call, transfer it, disconnect and wait for calls, with an event queue of single characters
// that tells its owner what happened ('R' incoming call, 'M' data call, 'F' fax call,
// 'H' released, DTMF digits). This base answers as a connection without a line; CConnectionCAPI
// implements it over CAPI 2.0.
//
// Owned by the control on its window thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "isdnctl/automat.h"
#include "isdnctl/call_event.h"

namespace quandel {

// Phases of a connection.
inline constexpr int32_t kPhaseUnused = -1;
inline constexpr int32_t kPhaseIdle = 0;
inline constexpr int32_t kPhaseWaiting = 2;
inline constexpr int32_t kPhaseConnecting = 3;
inline constexpr int32_t kPhaseDisconnecting = 4;
inline constexpr int32_t kPhaseConnected = 5;

// End codes given to Terminate.
inline constexpr int32_t kEndSuccess = 0;
inline constexpr int32_t kEndFailure = 1;
inline constexpr int32_t kEndAborted = 2;
inline constexpr int32_t kEndTimeout = 4;
inline constexpr int32_t kEndDestinationReleased = 6;

class CConnection : public CAutomat {
 public:
  CConnection() = default;
  const char* GetRuntimeClassName() const override { return "CConnection"; }

  virtual int32_t GetKind() const { return 0; }
  virtual int32_t GetCallTypes() const { return 0; }
  virtual std::string GetTypeName() const { return ""; }
  virtual int32_t GetKind2() const { return 0; }
  virtual std::string GetDescription() const { return description_; }
  virtual std::string GetDescriptionCopy() const { return description_; }
  virtual int32_t GetKind3() const { return 0; }
  virtual int32_t GetKind4() const { return 0; }
  virtual int32_t GetKind5() const { return 0; }
  virtual void SetLine(int32_t line) { line_ = line; }
  virtual int32_t GetLine() const { return line_; }
  virtual bool SetProtocol(const std::string& /*text*/) { return true; }
  virtual std::string GetProtocolText() const { return ""; }
  virtual int32_t GetPhase() const { return phase_; }
  virtual bool IsNotConnected() { return !IsConnected(); }
  virtual bool IsConnected() { return phase_ > kPhaseDisconnecting; }
  virtual bool IsReleased() { return phase_ == kPhaseIdle; }
  virtual bool IsIdle() { return (phase_ == kPhaseIdle || phase_ == kPhaseWaiting || phase_ == kPhaseConnected) && !busy_; }
  virtual bool IsDisconnecting() { return phase_ == kPhaseDisconnecting; }
  // The end code when below 22, else -1.
  virtual int32_t GetEndCodeChecked() const { return EndCode() < 22 ? EndCode() : -1; }
  virtual std::string GetReasonText() const { return ""; }

  virtual void ClearEvents() { events_.clear(); }
  virtual void AddEvent(char event) { events_.push({.kind = event}); }
  virtual bool HasEvents() { return !events_.empty(); }
  virtual int32_t EventCount() { return static_cast<int32_t>(events_.size()); }
  // The oldest and the newest event, 0 when there is none.
  virtual char PeekFirstEvent() { return events_.first(); }
  virtual char PeekLastEvent() { return events_.last(); }
  // Takes the oldest event off the queue; 0 when there is none.
  virtual char PopEvent() { return TakeEvent().value_or(CallEvent{}).kind; }

  virtual bool Open();
  virtual int32_t GetChargeUnits() const { return 0; }
  virtual int32_t GetChargeCurrency() const { return 0; }
  virtual std::string GetCallingNumberCopy() const { return callingNumberCopy_; }
  virtual std::string GetCallingNumber() const { return callingNumber_; }
  virtual std::string GetCalledNumber() const { return calledNumber_; }
  virtual int32_t GetCallType() const { return callType_; }
  virtual int32_t GetDuration() const { return 0; }
  virtual bool ConnectTo(const std::string& /*number*/, int32_t /*callType*/, int32_t /*seconds*/) { return false; }
  // Keeps the text as the last number set.
  virtual bool SetNumber(int32_t kind, const std::string& text);
  virtual bool Answer(int32_t /*callType*/, int32_t /*seconds*/) { return false; }
  virtual bool WaitForCall(bool /*on*/) { return false; }
  virtual bool Disconnect() { return false; }
  // Takes the oldest event off the queue with what it carries: an incoming call's event holds
  // that call's numbers and CIP value. None when the queue is empty.
  virtual std::optional<CallEvent> TakeEvent() { return events_.take(); }

  const std::string& LastNumberSet() const { return lastNumberSet_; }
  const std::string& NumberToDial() const { return numberToDial_; }
  void SetDescription(std::string description) { description_ = std::move(description); }

 protected:
  std::string description_;
  int32_t phase_ = kPhaseUnused;
  int32_t callType_ = 0;
  int32_t line_ = -1;
  std::string lastNumberSet_;
  std::string numberToDial_;
  std::string calledNumber_, callingNumber_, callingNumberCopy_;
  CallEventQueue events_;
  // What would make the connection busy; nothing in the control sets it.
  bool busy_ = false;
};

// Creates an automaton by its run-time class name ("CAutomat", "CConnection",
// "CConnectionCAPI"); null for another name.
std::unique_ptr<CAutomat> CreateAutomatObject(std::string_view className);

}  // namespace quandel
