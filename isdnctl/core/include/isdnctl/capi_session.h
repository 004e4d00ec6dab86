// The CAPI session of one ISDN connection: it registers the application, sends and fetches
// messages through the three protocol automata, answers or ignores incoming calls, and collects
// numbers, charges and DTMF digits into an event queue of single characters:
// 'R' incoming call (again every 4000 ms while an accepted call rings), 'M' a data call,
// 'F' a fax call, 'H' a call was released, and the digits of received DTMF tones. An incoming
// call's events carry that call's numbers.
//
// A call that was ignored or rejected only waits for the network to release it; a new call
// that arrives meanwhile is taken as the current call, and the one before is set aside until
// its release. Every state in which the current call goes on only by a message of the network
// (it rings, was answered and waits to become active, or waits for its release) lasts at most
// 30 s: then the call is released from our side and forgotten, so that a lost message can never
// leave the session ringing for ever and taking every later call for a second one. (A release
// that arrives without its reason is no lost message: the binding hands it on as a release with
// no cause given.)
//
// Owned by its connection on the control's window thread; it runs no thread of its own and
// waits for nothing: Poll() fetches what the driver has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "isdnctl/call_event.h"
#include "isdnctl/capi_automata.h"
#include "isdnctl/capi_message.h"

namespace quandel {

// What registration asks the driver for.
inline constexpr uint32_t kCapiMessageBufferSize = 3072;
inline constexpr uint32_t kCapiLogicalConnections = 2;
inline constexpr uint32_t kCapiB3Blocks = 7;

inline constexpr uint32_t kRingRepeatMs = 4000;
// How long a call waits for the network in one state: to be released once ignored, rejected or
// disconnected, and to end or become active while it rings or was answered.
inline constexpr uint32_t kReleaseWaitMs = 30000;
// Calls set aside for their release at most; a flood beyond it releases the oldest at once.
inline constexpr size_t kMaxCallsSetAside = 64;
inline constexpr int kMessagesPerPoll = 6;
inline constexpr uint32_t kListenCipMask = 0x1FFF03FF;  // CIP values 0 to 9 and 16 to 28
inline constexpr uint32_t kInfoMaskCharges = 0x40;

// The B protocols and their configurations for a call type.
struct BProtocolSetting {
  uint32_t mask = 0x30016;
  uint16_t b1 = 0, b2 = 0, b3 = 0;
  std::string b1Configuration, b2Configuration, b3Configuration;  // struct contents, empty = absent
  uint16_t cip = 0;                                                 // the CIP value a CONNECT_REQ carries
  std::string llc;                                                  // low layer compatibility, empty = absent
};

class CCapiSession {
 public:
  CCapiSession();
  ~CCapiSession();
  CCapiSession(const CCapiSession&) = delete;
  CCapiSession& operator=(const CCapiSession&) = delete;

  // ---- Registration and the poll ----
  // Registers the application for the controller (nothing to do when registered): CAPI must
  // be installed and the controller between 0 and the number of controllers.
  bool Register(int32_t controller, int32_t line);
  bool IsRegistered() const { return applicationId_ != 0; }
  uint32_t ApplicationId() const { return applicationId_; }
  // The calls whose time to wait for the network is up given up, the ring repeat, a plain step
  // of the automata, and up to six fetched messages.
  void Poll();

  // ---- Requests (each false when the message could not be put) ----
  bool ListenOn();
  bool ListenOff();
  // CONNECT_REQ for the number with the call type (0 keeps the B protocols set last).
  bool Connect(const std::string& number, int32_t callType);
  // Answers the ringing call: reject 0 with the call type's B protocols, or ignore it with
  // call type -1. Refused while requests are outstanding, without a current PLCI, or for a call
  // type other than -1, 0 and the call's own.
  bool Answer(int32_t callType);
  // Releases whatever stands: listen off, DISCONNECT_B3_REQ while B3 is up, DISCONNECT_REQ once
  // only the call is left. False when a needed request could not be put.
  bool DisconnectStep();
  // Holds the connected call (B3 is released first); needs B3 connected and no held call.
  bool HoldCall();
  // Retrieves the held call; needs a held call and no current one.
  bool RetrieveCall();
  // Joins the held call and the current one (explicit call transfer).
  bool TransferCall();

  // ---- What the automata and the connection ask ----
  bool IsB3Connected() const;
  bool IsB3Closing() const;
  bool IsReleased() const { return plci_.IsInState(P_0); }
  bool IsHeld() const { return plci_.IsInState(P_HELD); }
  bool IsListenActive() const { return !listen_.IsInState(L_0); }
  bool IsListening() const { return listening_; }
  int32_t HeldPlci() const { return heldPlci_; }
  int32_t CurrentPlci() const { return plci_.Plci(); }
  int32_t CurrentNcci() const { return ncci_.Ncci(); }
  int32_t Outstanding() const { return outstanding_; }
  const CAutomat& ListenAutomaton() const { return listen_; }
  const CAutomat& PlciAutomaton() const { return plci_; }
  const CAutomat& NcciAutomaton() const { return ncci_; }
  // One capability bit of the controller's profile (2: DTMF support).
  bool ProfileBit(int n) const;

  // ---- Settings ----
  // The accept texts of call types 1/16, 2 and 32: "*" accepts every called number; else a
  // comma-separated list of numbers in which '?' stands for any digit.
  void SetAcceptTexts(std::string type1, std::string type2, std::string type32);
  const std::string& AcceptText(int32_t callType) const;
  // Three hexadecimal digits B1 B2 B3 for call type 32 ("V.110" stands for "210").
  bool SetProtocol(const std::string& text);
  std::string ProtocolText() const;
  const BProtocolSetting& Protocols() const { return protocols_; }
  void SetFax(std::string stationId, std::string header, uint16_t format);
  void SetKeepReceivedData(bool keep) { keepReceivedData_ = keep; }
  void SetFollowUp(bool on) { followUp_ = on; }
  bool FollowUp() const { return followUp_; }
  void SetController(int32_t controller) { controller_ = controller; }
  int32_t Controller() const { return controller_; }

  // ---- The call ----
  // The event characters, oldest first.
  std::string Events() const { return events_.kinds(); }
  CallEventQueue& EventQueue() { return events_; }
  const CallEventQueue& EventQueue() const { return events_; }
  // Queues an event of the current call (without its numbers).
  void QueueEvent(char kind);
  // The calls set aside until their release, oldest first.
  std::vector<int32_t> CallsSetAside() const;
  const std::string& CalledNumber() const { return calledNumber_; }
  const std::string& CallingNumber() const { return callingNumber_; }
  const std::string& CallingNumberCopy() const { return callingNumberCopy_; }
  uint16_t Cip() const { return cip_; }
  int32_t CallType() const { return callType_; }
  uint16_t Reason() const { return reason_; }
  uint16_t ReasonB3() const { return reasonB3_; }
  int32_t ChargeUnits() const { return chargeUnits_; }
  int32_t ChargeCurrency() const { return chargeCurrency_; }
  const std::string& RemoteStationId() const { return remoteStationId_; }
  // Seconds since the connect while connected, else the last call's duration.
  int32_t Duration() const;
  bool IsConnectTimeRunning() const { return connectStart_.has_value(); }
  const std::array<std::vector<uint8_t>, 7>& ReceivedBlocks() const { return received_; }

  // ---- The reactions the automata carry out ----
  void OnIncomingCall(const CapiMessage& indication);
  void OnForeignCall(const CapiMessage& indication);
  void OnInfo(const CapiMessage& indication);
  void OnReleaseCall(const CapiMessage& indication);
  void OnActiveCall(const CapiMessage& indication);
  void OnDtmf(const CapiMessage& indication);
  void OnPlciReleased(bool hadPlci);
  void OnAlertRefused();
  void OnHeld(const CapiMessage& indication);
  void OnRetrieved(const CapiMessage& indication);
  void OnCallPlci(int32_t plci);
  void OnConnectB3Ind(const CapiMessage& indication);
  void OnReleaseB3(const CapiMessage& indication);
  void OnActiveB3(const CapiMessage& indication);
  void OnData(const CapiMessage& indication);
  void OnT90Active(const CapiMessage& indication);
  void OnResetB3();
  void OnDataConf(const CapiMessage& confirmation);
  bool SendFacilityResp(const CapiMessage& indication);
  bool SendConnectB3Req(uint32_t plci);

  // A trace line of category 32 when the viewer asks for CAPI lines.
  void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

 private:
  // Traces the message, passes it through the automata, then puts it.
  bool send(CapiMessage& message);
  bool sendResponse(const CapiMessage& indication, uint8_t command);
  bool sendListen(uint32_t cipMask, uint32_t infoMask);
  bool sendConnectResp(uint32_t plci, uint16_t number, uint16_t reject);
  bool sendDisconnectReq();
  // The B protocols and their configurations of the current setting, into a message.
  void putProtocols(CapiMessage& message) const;
  bool sendFacilityReq(uint32_t address, uint16_t selector, const std::string& parameter);
  void traceMessage(const CapiMessage& message) const;
  void passThroughAutomata(const CapiMessage& message);
  // One fetched message; false when none was waiting.
  bool fetchOne();
  void setProtocols(int32_t callType, bool faxFormat);
  // Whether the text accepts the number (see SetAcceptTexts).
  static bool listsNumber(const std::string& text, const std::string& number);
  int32_t acceptedCallType(int32_t cipCallType) const;
  void stopRing();
  void releaseDataBlocks();
  // An incoming call's event, with its numbers and CIP value.
  void queueCallEvent(char kind);
  // Queues an event; a full queue drops it with a trace line.
  void queue(CallEvent event);
  // A CONNECT_IND while the current call only waits for its release: that call is set aside
  // and the automaton freed for the new one. False when the current call is still a call.
  bool setAsideReleasingCall();
  // A DISCONNECT_IND for a call that is not the current one: answered, and a call set aside is
  // released with it.
  void onOtherRelease(const CapiMessage& indication);
  // Whether the current call goes on only by a message of the network (PLCI in P_2 to P_5).
  bool waitsForNetwork() const;
  // Releases from our side the calls whose release is overdue, and forgets them.
  void releaseOverdueCalls();
  void giveUpCall(int32_t plci);
  uint16_t nextMessageNumber() { return messageNumber_++; }

  uint32_t applicationId_ = 0;
  int32_t controller_ = 0;
  int32_t line_ = -1;
  ListenAutomat listen_;
  PlciAutomat plci_;
  NcciAutomat ncci_;
  std::string acceptTexts_[3] = {"*", "", ""};
  CallEventQueue events_;
  // The current call's deadline while it waits for the network (waitsForNetwork), and the
  // state (index) it was started in.
  std::optional<uint32_t> releaseDeadline_;
  int32_t releaseWaitState_ = -1;
  struct CallSetAside {
    int32_t plci;
    uint32_t deadline;
  };
  std::vector<CallSetAside> setAside_;
  bool listening_ = false;
  std::optional<uint32_t> ringTimer_;  // timer token while the call rings
  std::optional<uint32_t> connectStart_;
  int32_t lastDuration_ = 0;
  int32_t chargeUnits_ = 0;
  int32_t chargeCurrency_ = 0;
  int32_t heldPlci_ = -1;
  int32_t outstanding_ = 0;
  bool followUp_ = true;
  int32_t callType_ = 0;
  BProtocolSetting protocols_;
  std::optional<std::array<uint16_t, 3>> explicitProtocol_;
  std::string calledNumber_, callingNumber_, callingNumberCopy_;
  uint16_t cip_ = 0;
  uint16_t connectIndNumber_ = 0;  // the message number of the ringing call's CONNECT_IND
  uint16_t reason_ = 0;
  uint16_t reasonB3_ = 0;
  std::string faxStationId_, faxHeader_, remoteStationId_;
  uint16_t faxFormat_ = 0;
  bool keepReceivedData_ = false;
  std::array<std::vector<uint8_t>, 7> received_;
  size_t nextReceived_ = 0;
  std::array<std::vector<uint8_t>, 7> sent_;
  uint16_t messageNumber_ = 1;
  CapiMessage incoming_;
};

}  // namespace quandel
