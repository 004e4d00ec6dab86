#include "isdnctl/connection_capi.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capi_fixture.h"

namespace quandel {
namespace {

using testing::blankMessage;
using testing::CapiFixture;
using testing::isPair;
using testing::puts;
using testing::putsOf;
using testing::Structs;
using testing::structText;

// A connection opened and waiting for calls as the control runs it: controller 1, the accept
// texts "", "" and "~", listening with the full CIP mask.
class CallTest : public CapiFixture {
 protected:
  void SetUp() override {
    CapiFixture::SetUp();
    connection_.emplace();
    connection_->SetController(1);
    ASSERT_TRUE(connection_->Open());
    // Setting a number for one kind empties the other accept texts, so only the last call leaves
    // text. Kind 4 fills the call-type-32 text, which leaves "", "" and "~" as the class comment
    // states.
    for (const int kind : {1, 2, 4}) connection_->SetNumber(kind, "~");
    connection_->WaitForCall(true);
    step(2);  // LISTEN_REQ, then its confirmation
    ASSERT_EQ(connection_->GetPhase(), kPhaseWaiting);
  }
  void TearDown() override {
    connection_.reset();
    CapiFixture::TearDown();
  }

  // One tick of the control: the connection steps, then its event queue is asked for, which
  // polls the session once more (the only poll once the automaton has ended).
  void step(int times = 1) {
    for (int i = 0; i < times; ++i) {
      connection_->Step();
      connection_->HasEvents();
    }
  }
  CConnectionCAPI& connection() { return *connection_; }
  CCapiSession& session() { return connection_->Session(); }
  // Indexes the last put, so it needs at least one put to have happened; SetUp's LISTEN_REQ
  // ensures this in every test.
  const _cmsg& lastPut() const { return *capi_standin_put(capi_standin_put_count() - 1); }

  // An incoming call that is accepted and rings (its ALERT_REQ confirmed).
  void ringingCall(uint32_t plci = 0x101) {
    // An empty called number matches the empty call-type-1 accept text, so the call is accepted
    // rather than ignored. The CONNECT_IND gets the default message number 0x40, which later
    // answers echo.
    queueConnectInd(plci, 1, "", "0301234");
    // The first tick turns the CONNECT_IND into an ALERT_REQ; the second takes its confirmation,
    // leaving the call in P_2.
    step(2);
    ASSERT_TRUE(session().PlciAutomaton().IsInState(P_2));
    ASSERT_EQ(putsOf(CAPI_ALERT, CAPI_REQ).size(), 1u);
  }

  // Held in an optional so SetUp can build the connection after the fixture, and TearDown can
  // destroy it before the fixture.
  std::optional<CConnectionCAPI> connection_;
};

TEST_F(CallTest, WaitingForCallsListensWithTheFullCipMask) {
  const auto listen = putsOf(CAPI_LISTEN, CAPI_REQ);
  ASSERT_EQ(listen.size(), 1u);
  // The listen asks for every CIP value the connection offers and for no extra info, which is what
  // lets a later outgoing call switch InfoMask on separately.
  EXPECT_EQ(listen[0].CIPmask, kListenCipMask);
  EXPECT_EQ(listen[0].InfoMask, 0u);
  EXPECT_EQ(listen[0].adr.adrController, 1u);
  EXPECT_TRUE(session().IsListening());
}

TEST_F(CallTest, ACallWithACalledNumberIsIgnoredButReportedOnceAndReleasedBackToP0) {
  // The called number "123" matches none of the accept texts ("" for call type 1), so the call is
  // refused with Reject 1. It stays in P_5 until the network releases it.
  queueConnectInd(0x101, 1, "123", "0301234", 0x40);
  step();
  const _cmsg& resp = lastPut();
  ASSERT_TRUE(isPair(resp, CAPI_CONNECT, CAPI_RESP));
  EXPECT_EQ(resp.Reject, 1);
  EXPECT_EQ(resp.adr.adrPLCI, 0x101u);
  EXPECT_EQ(resp.Messagenumber, 0x40);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_5));
  EXPECT_EQ(connection().GetCallingNumber(), "0301234");
  EXPECT_EQ(connection().GetCalledNumber(), "123");
  // The call's numbers and CIP are kept even though it was refused, so the owner can still see who
  // called.
  EXPECT_EQ(session().Cip(), 1);

  queueDisconnectInd(0x101, 0x34A9);
  step(2);
  EXPECT_TRUE(isPair(lastPut(), CAPI_DISCONNECT, CAPI_RESP));
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_0));
  EXPECT_EQ(session().CurrentPlci(), -1);
  // One 'R' when the call came and one 'H' when it was released; an ignored call is reported but
  // never rings again.
  EXPECT_EQ(session().Events(), "RH");
  EXPECT_EQ(connection().GetReasonText(), "CAPI:34A9");
  // Ten seconds later nothing more is reported.
  ticks_.advance(10000);
  step();
  EXPECT_EQ(session().Events(), "RH");
}

TEST_F(CallTest, AnAcceptedCallRingsAgainEvery4055Ms) {
  ringingCall();
  // The ALERT_REQ has been confirmed, so nothing is pending that would block Answer.
  EXPECT_EQ(session().Outstanding(), 0);
  EXPECT_EQ(connection().PopEvent(), 'R');
  // 4054 ms is one short of the ring interval. No ring may appear yet; the next 1 ms reaches
  // exactly 4055 and must produce one.
  ticks_.advance(4054);
  step();
  EXPECT_FALSE(connection().HasEvents());
  ticks_.advance(1);
  step();
  EXPECT_EQ(connection().PopEvent(), 'R');
  ticks_.advance(4055);
  step();
  // The earlier 'R' was popped, so another full interval leaves exactly one ring in the queue, not
  // an accumulated pair.
  EXPECT_EQ(connection().EventCount(), 1);
  EXPECT_EQ(connection().PeekFirstEvent(), 'R');
}

TEST_F(CallTest, AnsweredCallBringsB3UpTakesDtmfAndReleasesBackToP0) {
  ringingCall();
  ASSERT_TRUE(connection().Answer(0, 0));
  const _cmsg& answer = lastPut();
  ASSERT_TRUE(isPair(answer, CAPI_CONNECT, CAPI_RESP));
  EXPECT_EQ(answer.Reject, 0);
  // Answer(0, 0) leads to B1 and B2 protocol 1 in the CONNECT_RESP; the B3 protocol is not checked
  // here.
  EXPECT_EQ(answer.B1protocol, 1);
  EXPECT_EQ(answer.B2protocol, 1);
  EXPECT_EQ(answer.Messagenumber, 0x40);  // the CONNECT_IND's
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_4));
  // Answering stops listening, which is why the release at the end adds a second 'H'.
  EXPECT_FALSE(session().IsListening());

  queue(CAPI_CONNECT_ACTIVE, CAPI_IND, 0x101);
  // CONNECT_ACTIVE_IND produces two puts in one tick, the response and the B3 request; the second
  // tick takes the B3 confirmation into N_2.
  step(2);  // CONNECT_ACTIVE_RESP and CONNECT_B3_REQ; then the B3 confirmation
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_ACT));
  EXPECT_EQ(putsOf(CAPI_CONNECT_ACTIVE, CAPI_RESP).size(), 1u);
  ASSERT_EQ(putsOf(CAPI_CONNECT_B3, CAPI_REQ).size(), 1u);
  EXPECT_TRUE(session().NcciAutomaton().IsInState(N_2));

  queue(CAPI_CONNECT_B3_ACTIVE, CAPI_IND, 0x10101);
  step();
  EXPECT_TRUE(session().IsB3Connected());
  EXPECT_TRUE(connection().IsConnected());
  EXPECT_EQ(connection().GetPhase(), kPhaseConnected);
  EXPECT_EQ(connection().EndCode(), kEndSuccess);
  // Once B3 is active, DTMF detection is requested at once with facility selector 1, addressed to
  // the NCCI rather than the PLCI.
  const auto dtmf = putsOf(CAPI_FACILITY, CAPI_REQ);
  ASSERT_EQ(dtmf.size(), 1u);
  EXPECT_EQ(dtmf[0].FacilitySelector, 1);
  EXPECT_EQ(dtmf[0].adr.adrNCCI, 0x10101u);

  // The queue is cleared so that only the digits from the next indication are compared.
  connection().ClearEvents();
  Structs s;
  _cmsg digits = blankMessage(CAPI_FACILITY, CAPI_IND, 0x101, 0x50);
  digits.FacilitySelector = 1;
  // The digits arrive as the facility parameter and are queued one event per character, so "47"
  // becomes the events '4' then '7'.
  digits.FacilityIndicationParameter = s.add("47");
  capi_standin_queue(&digits);
  step();
  EXPECT_EQ(session().Events(), "47");
  EXPECT_TRUE(isPair(lastPut(), CAPI_FACILITY, CAPI_RESP));

  // Twelve seconds pass between B3 coming up and the release, which GetDuration reports as 12
  // whole seconds.
  ticks_.advance(12000);
  queueDisconnectB3Ind(0x10101, 0);
  step();
  EXPECT_TRUE(session().NcciAutomaton().IsInState(N_0));
  EXPECT_TRUE(isPair(lastPut(), CAPI_DISCONNECT_B3, CAPI_RESP));  // B3 came up, so no follow-up
  queueDisconnectInd(0x101, 0x3490);
  step(2);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_0));
  EXPECT_TRUE(connection().IsReleased());
  EXPECT_EQ(connection().GetDuration(), 12);
  // Released once by the indication and once more on the way back to P_0, since an answered
  // call no longer listens.
  EXPECT_EQ(session().Events(), "47HH");
}

TEST_F(CallTest, AnOutgoingCallReleasedByThePeerEndsWithTheReasonsEndCode) {
  // The leading and trailing spaces are dropped before dialling. The trailing 0 means no dial
  // time-out, as ConnectToWithoutSecondsHasNoTimeOut checks.
  ASSERT_TRUE(connection().ConnectTo(" 0301234 ", 1, 0));
  step();
  const auto connect = putsOf(CAPI_CONNECT, CAPI_REQ);
  ASSERT_EQ(connect.size(), 1u);
  // The called number is sent as one leading byte followed by the digits as given, with the spaces
  // already removed.
  EXPECT_EQ(structText(connect[0].CalledPartyNumber), "\x80" "0301234");
  EXPECT_EQ(structText(connect[0].CallingPartyNumber), "");  // the call-type-1 text is empty
  EXPECT_EQ(connect[0].CIPValue, 1);
  const auto listens = putsOf(CAPI_LISTEN, CAPI_REQ);
  ASSERT_EQ(listens.size(), 3u);  // on, off before the call, charge information after it
  EXPECT_EQ(listens[1].CIPmask, 0u);
  EXPECT_EQ(listens[2].InfoMask, kInfoMaskCharges);
  // The second tick takes the CONNECT_CONF, which gives the call its PLCI 0x101 and moves it to
  // P_1.
  step();
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_1));
  EXPECT_EQ(session().CurrentPlci(), 0x101);

  queueDisconnectInd(0x101, 0x34A2);
  step(2);
  EXPECT_FALSE(connection().IsActive());
  // A release with reason 0x34A2 maps to end code 12, matching the 0x34A2 row of the
  // EndCodeOfReason table.
  EXPECT_EQ(connection().EndCode(), 12);
  EXPECT_EQ(connection().GetPhase(), kPhaseIdle);
}

TEST_F(CallTest, AnOutgoingCallThatDoesNotConnectInTimeIsDisconnected) {
  // The last argument is a one-second dial limit.
  ASSERT_TRUE(connection().ConnectTo("0301234", 1, 1));
  step(2);
  // After the CONNECT_REQ and its confirmation, 1055 ms exceeds the 1000 ms limit, so the next
  // step ends the call with kEndTimeout and asks for its release.
  ticks_.advance(1055);
  step();
  EXPECT_EQ(connection().EndCode(), kEndTimeout);
  EXPECT_TRUE(isPair(lastPut(), CAPI_DISCONNECT, CAPI_REQ));
}

TEST_F(CallTest, ConnectToRefusesACallTypeTheConnectionDoesNotOffer) {
  // A call type outside the ones the connection offers is refused, while 0 is accepted.
  EXPECT_FALSE(connection().ConnectTo("1", 64, 0));
  EXPECT_TRUE(connection().ConnectTo("1", 0, 0));
}

TEST(EndCodeOfReason, MapsDisconnectReasonsToEndCodes) {
  struct Case {
    uint16_t reason, reasonB3;
    int32_t code;
  };
  // Each row gives a PLCI reason, a B3 reason and the expected end code. With the PLCI reason
  // 0x3400 the B3 reason decides: none gives 0, 0x3301 gives 21, 0x3302 and 0x3312 give 6, and
  // 0x3303 gives 1.
  const Case cases[] = {
      {0x3301, 0, 20},      {0x3302, 0, 20},      {0x3303, 0, 20},      {0x3400, 0, 0},       {0x3400, 0x3301, 21},
      {0x3400, 0x3302, 6},  {0x3400, 0x3312, 6},  {0x3400, 0x3303, 1},  {0x3481, 0, 4},       {0x3482, 0, 4},
      {0x3483, 0, 4},       {0x3490, 0, 4},       {0x3492, 0, 4},       {0x349B, 0, 4},       {0x349F, 0, 4},
      {0x3486, 0, 12},      {0x34A2, 0, 12},      {0x34AC, 0, 12},      {0x3491, 0, 3},       {0x3495, 0, 18},
      {0x349C, 0, 19},      {0x34B5, 0, 15},      {0x34D8, 0, 5},       {0x0000, 0, 1},       {0x34A9, 0, 1},
  };
  for (const Case& c : cases) {
    // The hex pair printed on failure identifies which row broke.
    EXPECT_EQ(EndCodeOfReason(c.reason, c.reasonB3), c.code) << std::hex << c.reason << "/" << c.reasonB3;
  }
}

TEST_F(CallTest, AcceptListsMatchWholeNumbersWithQuestionMarksAndQuotes) {
  // The list has two comma-separated entries. A question mark stands for any single digit, and the
  // quoted entry must match literally; the whole called number must match an entry, not just a
  // prefix.
  connection().SetNumber(1, "12??,\"4711\"");
  struct Case {
    const char* called;
    bool accepted;
  };
  const Case cases[] = {{"1234", true}, {"4711", true}, {"123", false}, {"12345", false}, {"4712", false}};
  uint32_t plci = 0x101;
  for (const Case& c : cases) {
    // The count before the call marks the first message the CONNECT_IND causes, whether it is an
    // ALERT_REQ or a refusing CONNECT_RESP.
    const unsigned before = capi_standin_put_count();
    queueConnectInd(plci, 1, c.called, "0301234");
    step();
    const _cmsg& answer = *capi_standin_put(before);
    if (c.accepted) {
      EXPECT_TRUE(isPair(answer, CAPI_ALERT, CAPI_REQ)) << c.called;
    } else {
      EXPECT_TRUE(isPair(answer, CAPI_CONNECT, CAPI_RESP) && answer.Reject == 1) << c.called;
    }
    queueDisconnectInd(plci, 0x3490);
    // Three ticks cover the release of either kind of call, including the accepted one's extra
    // steps back to P_0, so the next case starts clean.
    step(3);
    ASSERT_TRUE(session().PlciAutomaton().IsInState(P_0)) << c.called;
    // Each case uses a fresh PLCI, 0x101, 0x201, 0x301 and so on, so a late message for an earlier
    // call cannot be taken for the current one.
    plci += 0x100;
  }
}

TEST_F(CallTest, ASecondCallDuringTheFirstIsIgnoredAndLeavesTheFirstAsItWas) {
  ringingCall(0x101);
  const unsigned before = capi_standin_put_count();
  queueConnectInd(0x201, 1, "", "0409999", 0x60);
  step();
  // Exactly one put: the refusal of the second call, with no message sent for the ringing first
  // call.
  ASSERT_EQ(capi_standin_put_count(), before + 1);
  const _cmsg& reject = lastPut();
  ASSERT_TRUE(isPair(reject, CAPI_CONNECT, CAPI_RESP));
  EXPECT_EQ(reject.adr.adrPLCI, 0x201u);
  EXPECT_EQ(reject.Reject, 1);
  EXPECT_EQ(reject.Messagenumber, 0x60);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_2));
  EXPECT_EQ(session().CurrentPlci(), 0x101);
  EXPECT_EQ(connection().GetCallingNumber(), "0301234");
  // The refused second call adds no 'R', unlike an ignored call while the line is idle.
  EXPECT_EQ(session().Events(), "R");

  queueDisconnectInd(0x201, 0x3490);
  step();
  // The second call's release is answered on its own PLCI, while the first call's state, current
  // PLCI and events stay as they were.
  EXPECT_TRUE(isPair(lastPut(), CAPI_DISCONNECT, CAPI_RESP));
  EXPECT_EQ(lastPut().adr.adrPLCI, 0x201u);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_2));
  EXPECT_EQ(session().Events(), "R");

  ASSERT_TRUE(connection().Answer(0, 0));
  // Answer still addresses the first call's PLCI, proving the second call did not replace it.
  EXPECT_EQ(lastPut().adr.adrPLCI, 0x101u);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_4));
}

TEST_F(CallTest, ANewCallKeepsTheEventsTheOwnerHasNotTakenYet) {
  queueConnectInd(0x101, 1, "123", "0301234");
  queueDisconnectInd(0x101, 0x3490);
  // Ignored, released and back to P_0, with "RH" left for the owner.
  step(3);
  ASSERT_EQ(session().Events(), "RH");
  queueConnectInd(0x201, 1, "", "0401111");
  step();
  // The new call's 'R' is appended after the events not yet taken, instead of clearing them.
  EXPECT_EQ(session().Events(), "RHR");
}

// What the owner learns of the calls in the queue: "caller-called" of each call event in order.
std::vector<std::string> takeCalls(CConnection& connection) {
  // Drains the whole queue; events of other kinds are taken too, only 'R' events are recorded.
  std::vector<std::string> calls;
  while (const auto event = connection.TakeEvent()) {
    // Each event carries the numbers of its own call, so later calls cannot overwrite what an
    // earlier event reports.
    if (event->kind == 'R') calls.push_back(event->callingNumber + "-" + event->calledNumber);
  }
  return calls;
}

TEST_F(CallTest, CallsInOneDeliveryAreEachTakenWithTheirOwnNumbers) {
  // Each is ignored at once and waits for its release while the next one arrives.
  queueConnectInd(0x101, 1, "21", "111", 0x40);
  queueConnectInd(0x201, 1, "21", "222", 0x41);
  // The third call uses CIP 16; the first call's event still reports CIP 1.
  queueConnectInd(0x301, 16, "21", "333", 0x42);
  step();
  const auto responses = putsOf(CAPI_CONNECT, CAPI_RESP);
  ASSERT_EQ(responses.size(), 3u);
  for (size_t i = 0; i < responses.size(); ++i) {
    // Responses keep the order of arrival: PLCI 0x101 + 0x100 * i and message number 0x40 + i for
    // the i-th call.
    EXPECT_EQ(responses[i].adr.adrPLCI, 0x101u + 0x100u * i);
    EXPECT_EQ(responses[i].Messagenumber, 0x40 + i);
    EXPECT_EQ(responses[i].Reject, 1);
  }
  EXPECT_EQ(session().Events(), "RRR");
  // The newest call becomes the current one, and the earlier two are set aside while still waiting
  // for their releases.
  EXPECT_EQ(session().CurrentPlci(), 0x301);
  EXPECT_EQ(session().CallsSetAside(), (std::vector<int32_t>{0x101, 0x201}));
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_5));
  // Taking the first event removes the 0x101 call's ring, so takeCalls then sees only the
  // remaining two.
  const auto event = connection().TakeEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->cip, 1);
  EXPECT_EQ(takeCalls(connection()), (std::vector<std::string>{"222-21", "333-21"}));

  // The releases come in any order; each is answered, and each released call says so.
  queueDisconnectInd(0x201, 0x3490);
  queueDisconnectInd(0x301, 0x3490);
  queueDisconnectInd(0x101, 0x3490);
  // All three releases are answered in the order they arrived, whichever call each one names.
  step(2);
  const auto released = putsOf(CAPI_DISCONNECT, CAPI_RESP);
  ASSERT_EQ(released.size(), 3u);
  EXPECT_EQ(released[0].adr.adrPLCI, 0x201u);
  EXPECT_EQ(released[1].adr.adrPLCI, 0x301u);
  EXPECT_EQ(released[2].adr.adrPLCI, 0x101u);
  EXPECT_EQ(session().Events(), "HHH");
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_0));
  EXPECT_TRUE(session().CallsSetAside().empty());
  // Nothing is left to release.
  ticks_.advance(60000);
  step();
  EXPECT_TRUE(putsOf(CAPI_DISCONNECT, CAPI_REQ).empty());
}

TEST_F(CallTest, CallsReleasedAtOnceKeepTheirOwnNumbersUntilTheOwnerTakesThem) {
  uint32_t plci = 0x101;
  for (const char* caller : {"1001", "1002", "1003"}) {
    queueConnectInd(plci, 1, "21", caller);
    queueDisconnectInd(plci, 0x3490);
    // Each call arrives and is released in the same tick, giving 'R' and 'H' per call.
    step();
    plci += 0x100;
  }
  EXPECT_EQ(session().Events(), "RHRHRH");
  // The connection's own calling number reflects only the latest call, while each queued event
  // keeps its own.
  EXPECT_EQ(connection().GetCallingNumber(), "1003");
  EXPECT_EQ(takeCalls(connection()), (std::vector<std::string>{"1001-21", "1002-21", "1003-21"}));
}

TEST_F(CallTest, ACallAlertedElsewhereTakesOnlyItsOwnEventsOffTheQueue) {
  queueConnectInd(0x101, 1, "21", "111");
  // The first call is ignored because its called number "21" matches no accept text, and it stays
  // reported.
  step();
  capi_standin_set_confirm_info(CAPI_ALERT, 3);
  queueConnectInd(0x201, 1, "", "222");  // accepted: rings, but another application alerted already
  step(2);
  EXPECT_EQ(lastPut().Reject, 1);
  EXPECT_EQ(lastPut().adr.adrPLCI, 0x201u);
  // Only the second call's ring is removed when its alert fails; the first call's event stays in
  // the queue.
  EXPECT_EQ(takeCalls(connection()), (std::vector<std::string>{"111-21"}));
}

TEST_F(CallTest, AFloodOfEventsStopsAtTheQueuesBoundAndCallsAreStillAnswered) {
  // Ten more events than the queue allows, so the count must stop at kLimit.
  for (size_t i = 0; i < CallEventQueue::kLimit + 10; ++i) connection().AddEvent('5');
  EXPECT_EQ(connection().EventCount(), static_cast<int32_t>(CallEventQueue::kLimit));
  queueConnectInd(0x101, 1, "21", "111");
  step();
  // The new call's 'R' did not fit, so the last event is still a '5'; the call itself was still
  // refused properly.
  EXPECT_EQ(connection().PeekLastEvent(), '5');
  EXPECT_EQ(lastPut().Reject, 1);
}

// A call that was ignored waits for the network to release it. When that release never arrives,
// the call is released from our side after 30 s and forgotten, so that the calls after it are
// taken and reported.
TEST_F(CallTest, ACallWhoseReleaseNeverArrivesIsReleasedAfter30sAndForgotten) {
  queueConnectInd(0x101, 1, "21", "111");
  step();
  ASSERT_TRUE(session().PlciAutomaton().IsInState(P_5));

  // 29000 ms after the call was ignored, still under 30 s, so nothing may be released yet.
  ticks_.advance(29000);
  step();
  EXPECT_TRUE(putsOf(CAPI_DISCONNECT, CAPI_REQ).empty());
  // 29000 + 1500 = 30500 ms passes the 30 s limit, so one DISCONNECT_REQ for 0x101 follows and the
  // call is forgotten.
  ticks_.advance(1500);
  step();
  const auto released = putsOf(CAPI_DISCONNECT, CAPI_REQ);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].adr.adrPLCI, 0x101u);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_0));
  EXPECT_EQ(session().CurrentPlci(), -1);

  // The network's late release is still answered, and the next call is reported.
  queueDisconnectInd(0x101, 0x3490);
  queueConnectInd(0x201, 1, "21", "222");
  step();
  EXPECT_EQ(putsOf(CAPI_DISCONNECT, CAPI_RESP).size(), 1u);
  EXPECT_EQ(takeCalls(connection()), (std::vector<std::string>{"111-21", "222-21"}));
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_5));
}

// The network releases a ringing call, but its DISCONNECT_IND comes without its reason: the head
// still names the call, which ends at once as released with no cause given. It rings no more,
// and the next calls are taken and reported, not ignored as second calls.
TEST_F(CallTest, ARingingCallWhoseReleaseLostItsReasonEndsAtOnce) {
  ringingCall();
  const uint8_t cutShort[] = {13, 0, 1, 0, CAPI_DISCONNECT, CAPI_IND, 0x42, 0, 0x01, 0x01, 0, 0, 0x34};
  capi_standin_queue_bytes(cutShort, sizeof cutShort);
  step(2);
  const auto answered = putsOf(CAPI_DISCONNECT, CAPI_RESP);
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].adr.adrPLCI, 0x101u);
  EXPECT_EQ(answered[0].Messagenumber, 0x42);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_0));
  // A release without a reason is recorded as reason 0, shown as "CAPI:0000".
  EXPECT_EQ(connection().GetReasonText(), "CAPI:0000");
  EXPECT_EQ(session().Events(), "RH");
  // 8200 ms spans more than two ring intervals (2 * 4055 = 8110), so a call still ringing would
  // have queued a new 'R'.
  ticks_.advance(8200);
  step();
  // Only the ring from ringingCall remains: its caller and an empty called number.
  EXPECT_EQ(takeCalls(connection()), (std::vector<std::string>{"0301234-"}));
  queueConnectInd(0x201, 1, "21", "222");
  step();
  EXPECT_EQ(takeCalls(connection()), (std::vector<std::string>{"222-21"}));
  EXPECT_TRUE(putsOf(CAPI_DISCONNECT, CAPI_REQ).empty());
}

// Every state in which the call goes on only by the network lasts at most 30 s. A call that rings
// without end (its release never came) is released from our side, its rings end, and the next
// call is reported instead of being ignored as a second call.
TEST_F(CallTest, ACallThatRingsFor30sIsReleasedAndItsRingsEnd) {
  ringingCall();
  // Twenty-nine one-second ticks bring the ringing call to 29000 ms, still under the 30 s limit.
  for (int second = 1; second < 30; ++second) {
    ticks_.advance(1000);
    step();
  }
  EXPECT_TRUE(putsOf(CAPI_DISCONNECT, CAPI_REQ).empty());
  // Rings are still being reported at 29 s; taking them empties the queue before the check after
  // the release.
  EXPECT_FALSE(takeCalls(connection()).empty());
  // The total reaches 30500 ms, past the limit, so the call is released from our side.
  ticks_.advance(1500);
  step();
  const auto released = putsOf(CAPI_DISCONNECT, CAPI_REQ);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].adr.adrPLCI, 0x101u);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_0));
  ticks_.advance(8200);
  step();
  EXPECT_EQ(takeCalls(connection()), std::vector<std::string>{}) << "it still rings";
  queueConnectInd(0x201, 1, "21", "222");
  step();
  EXPECT_EQ(takeCalls(connection()), (std::vector<std::string>{"222-21"}));
}

// Each such state has its own 30 s: a call answered after 20 s of ringing still has 30 s to
// become active.
TEST_F(CallTest, AnAnsweredCallHas30sOfItsOwnToBecomeActive) {
  ringingCall();
  // Twenty seconds of ringing go by before the answer, which would leave only 10 s if the limit
  // were shared.
  ticks_.advance(20000);
  step();
  ASSERT_TRUE(connection().Answer(0, 0));
  step();
  ASSERT_TRUE(session().PlciAutomaton().IsInState(P_4));
  // 20000 ms after answering is still under its own 30 s.
  ticks_.advance(20000);
  step();
  EXPECT_TRUE(putsOf(CAPI_DISCONNECT, CAPI_REQ).empty());
  // 20000 + 10500 = 30500 ms since the answer passes its 30 s, so the call is released.
  ticks_.advance(10500);
  step();
  EXPECT_EQ(putsOf(CAPI_DISCONNECT, CAPI_REQ).size(), 1u);
  EXPECT_TRUE(connection().IsReleased());
}

TEST_F(CallTest, CallsSetAsideForTheirReleaseAreReleasedAfter30sToo) {
  queueConnectInd(0x101, 1, "21", "111");
  step();
  // The first call has waited 10000 ms when the second arrives and sets it aside.
  ticks_.advance(10000);
  step();
  queueConnectInd(0x201, 1, "21", "222");  // the first is set aside, still waiting
  step();
  // 10000 + 20500 = 30500 ms for the first call, past its limit, while the second has waited only
  // 20500 ms.
  ticks_.advance(20500);
  step();
  auto released = putsOf(CAPI_DISCONNECT, CAPI_REQ);
  ASSERT_EQ(released.size(), 1u);  // 30 s after the first was ignored
  EXPECT_EQ(released[0].adr.adrPLCI, 0x101u);
  EXPECT_EQ(session().CurrentPlci(), 0x201);
  // The second call now reaches 30500 ms as well, so it gets its own release and the line returns
  // to P_0.
  ticks_.advance(10000);
  step();
  released = putsOf(CAPI_DISCONNECT, CAPI_REQ);
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[1].adr.adrPLCI, 0x201u);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_0));
}

TEST_F(CallTest, AFailedPutDoesNotCountAsOutstandingSoTheCallCanBeAnswered) {
  capi_standin_fail_puts(1, 0x1103);  // the ALERT_REQ
  queueConnectInd(0x101, 1, "", "0301234");
  step(2);
  EXPECT_TRUE(putsOf(CAPI_ALERT, CAPI_REQ).empty());
  // A failed put expects no confirmation, so nothing is left outstanding to block Answer.
  EXPECT_EQ(session().Outstanding(), 0);
  EXPECT_TRUE(connection().Answer(0, 0));
  EXPECT_TRUE(isPair(lastPut(), CAPI_CONNECT, CAPI_RESP));
}

TEST_F(CallTest, DataAndFaxCallsAreMarkedInTheQueue) {
  queueConnectInd(0x101, 2, "", "1");
  step();
  // A CIP 2 call is marked with 'M' after its 'R'.
  EXPECT_EQ(session().Events(), "RM");
  // No accept text takes it: the empty called number is not the call-type-32 text "~".
  EXPECT_EQ(session().CallType(), 32);
  EXPECT_EQ(lastPut().Reject, 1);
  queueDisconnectInd(0x101, 0);
  // The release plus the steps back to P_0, before the second call.
  step(3);
  connection().ClearEvents();
  queueConnectInd(0x201, 17, "", "1");
  step();
  // A CIP 17 call is marked with 'F' after its 'R'.
  EXPECT_EQ(session().Events(), "RF");
}

TEST_F(CallTest, AnExplicitProtocolSelectsCallType32WithItsConfigurations) {
  // "21" and "2G0" are refused, and the stored protocol stays unchanged until a valid text is
  // given.
  EXPECT_FALSE(connection().SetProtocol("21"));
  EXPECT_FALSE(connection().SetProtocol("2G0"));
  ASSERT_TRUE(connection().SetProtocol("V.110"));
  // "V.110" is accepted and reported back in its three-character form "210".
  EXPECT_EQ(connection().GetProtocolText(), "210");
  ASSERT_TRUE(connection().ConnectTo("123", 32, 0));
  step();
  const auto connect = putsOf(CAPI_CONNECT, CAPI_REQ);
  ASSERT_EQ(connect.size(), 1u);
  // Call type 32 takes CIP value and the B1, B2 and B3 protocols from the chosen protocol instead
  // of from the call type.
  EXPECT_EQ(connect[0].CIPValue, 2);
  EXPECT_EQ(connect[0].B1protocol, 2);
  EXPECT_EQ(connect[0].B2protocol, 1);
  EXPECT_EQ(connect[0].B3protocol, 0);
  // The B1 configuration and LLC come from the chosen protocol; the expected bytes are fixed
  // values for "210".
  EXPECT_EQ(structText(connect[0].B1configuration), std::string("\0\0\x08\0\0\0\0\0", 8));
  EXPECT_EQ(structText(connect[0].LLC), "\x7C\x04\x88\x90\x21\xE8");
  // The call-type-32 accept text is the own number.
  EXPECT_EQ(structText(connect[0].CallingPartyNumber), std::string("\0\x80~", 3));
}

TEST_F(CallTest, AModemProtocolCarriesItsB1AndB2Configurations) {
  ASSERT_TRUE(connection().SetProtocol("880"));
  ASSERT_TRUE(connection().ConnectTo("123", 32, 0));
  step();
  const auto connect = putsOf(CAPI_CONNECT, CAPI_REQ);
  ASSERT_EQ(connect.size(), 1u);
  // The modem protocol "880" selects CIP 4 and sends both a B1 and a B2 configuration, checked
  // byte for byte.
  EXPECT_EQ(connect[0].CIPValue, 4);
  EXPECT_EQ(structText(connect[0].B1configuration), std::string("\0\0\x08\0\0\0\0\0\x10\0\x03\0", 12));
  EXPECT_EQ(structText(connect[0].B2configuration), std::string("\x03\x01\x08\x07\0\0\x08\xFA\0", 9));
}

TEST_F(CallTest, AFaxCallCarriesStationIdHeaderAndFormat) {
  // Sets the station ID, the header and format 1, which a fax call puts into its B3 configuration.
  session().SetFax("+49 30 1234", "Quillane", 1);
  ASSERT_TRUE(connection().ConnectTo("123", 2, 0));
  step();
  const auto connect = putsOf(CAPI_CONNECT, CAPI_REQ);
  ASSERT_EQ(connect.size(), 1u);
  // Call type 2 dials with CIP 17 and B3 protocol 4.
  EXPECT_EQ(connect[0].CIPValue, 17);
  EXPECT_EQ(connect[0].B3protocol, 4);
  // The configuration holds the format, then the station ID and then the header, 25 bytes in all.
  EXPECT_EQ(structText(connect[0].B3configuration), std::string("\x01\0\x01\0\x0B+49 30 1234\x08Quillane", 25));
}

TEST_F(CallTest, ChargeInformationIsKeptAndAnswered) {
  ASSERT_TRUE(connection().ConnectTo("123", 1, 0));
  // Two ticks take the CONNECT_REQ and its confirmation, so the call has PLCI 0x101 for the
  // INFO_INDs.
  step(2);
  Structs s;
  _cmsg units = blankMessage(CAPI_INFO, CAPI_IND, 0x101, 0x70);
  units.InfoNumber = 0x4000;
  units.InfoElement = s.add(std::string("\x07\0\0\0", 4));
  capi_standin_queue(&units);
  _cmsg shortElement = blankMessage(CAPI_INFO, CAPI_IND, 0x101, 0x71);
  shortElement.InfoNumber = 0x4001;
  shortElement.InfoElement = s.add("\x05");  // too short to hold a value: answered, not read
  capi_standin_queue(&shortElement);
  step();
  // Only the first element is read, giving 7 units, while the currency stays 0. Both indications
  // still get an INFO_RESP.
  EXPECT_EQ(connection().GetChargeUnits(), 7);
  EXPECT_EQ(connection().GetChargeCurrency(), 0);
  EXPECT_EQ(putsOf(CAPI_INFO, CAPI_RESP).size(), 2u);
}

TEST_F(CallTest, ConnectToWithoutSecondsHasNoTimeOut) {
  ASSERT_TRUE(connection().ConnectTo("123", 1, 0));
  step(2);
  // A whole hour passes with no dial limit, and the call is still connecting.
  ticks_.advance(3600000);
  step();
  EXPECT_TRUE(connection().IsActive());
  EXPECT_EQ(connection().GetPhase(), kPhaseConnecting);
}

TEST_F(CallTest, SetNumberChoosesOneAcceptTextAndEmptiesTheOthers) {
  struct Case {
    int32_t kind;
    const char* type1;
    const char* type2;
    const char* type32;
  };
  // Kinds 1 and 16 both fill the call-type-1 text, 2 the call-type-2 text, and 4 and 32 the
  // call-type-32 text; each call empties the two other texts.
  const Case cases[] = {{1, "7", "", ""}, {16, "7", "", ""}, {2, "", "7", ""}, {4, "", "", "7"}, {32, "", "", "7"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(connection().SetNumber(c.kind, "7")) << c.kind;
    EXPECT_EQ(session().AcceptText(1), c.type1) << c.kind;
    EXPECT_EQ(session().AcceptText(2), c.type2) << c.kind;
    EXPECT_EQ(session().AcceptText(32), c.type32) << c.kind;
  }
  // Kind 8 is refused, yet LastNumberSet still records the text that was passed.
  EXPECT_FALSE(connection().SetNumber(8, "9"));
  EXPECT_EQ(connection().LastNumberSet(), "9");
}

TEST_F(CallTest, AbortingACallBeingPlacedReleasesItWithEndCode2) {
  ASSERT_TRUE(connection().ConnectTo("0301234", 1, 0));
  step(2);
  ASSERT_TRUE(session().PlciAutomaton().IsInState(P_1));
  // Abort while the outgoing call is in P_1; the next tick puts the DISCONNECT_REQ and ends with
  // kEndAborted.
  connection().Abort();
  step();
  EXPECT_EQ(connection().EndCode(), kEndAborted);
  EXPECT_EQ(connection().GetPhase(), kPhaseIdle);
  EXPECT_EQ(putsOf(CAPI_DISCONNECT, CAPI_REQ).size(), 1u);
}

TEST_F(CallTest, ACallAnotherApplicationAlertedAlreadyIsIgnored) {
  capi_standin_set_confirm_info(CAPI_ALERT, 3);
  queueConnectInd(0x101, 1, "", "0301234", 0x44);
  step(2);
  const _cmsg& resp = lastPut();
  ASSERT_TRUE(isPair(resp, CAPI_CONNECT, CAPI_RESP));
  EXPECT_EQ(resp.Reject, 1);
  EXPECT_EQ(resp.Messagenumber, 0x44);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_5));
  // When another application alerted already, the call is refused without any event, unlike an
  // ignored call, which reports 'R'.
  EXPECT_EQ(session().Events(), "");
  // 5000 ms exceeds the 4055 ms ring interval, so a ring would have appeared if the call still
  // counted as ringing.
  ticks_.advance(5000);
  step();
  EXPECT_EQ(session().Events(), "");  // no longer rings
}

// An outgoing call up to B3, as the tests below start from.
class ConnectedCallTest : public CallTest {
 protected:
  // Builds an outgoing call up to B3 in the same message order as the incoming test: CONNECT_REQ
  // and its confirmation, CONNECT_ACTIVE_IND with its response and B3 request and then the B3
  // confirmation, and finally CONNECT_B3_ACTIVE_IND.
  void SetUp() override {
    CallTest::SetUp();
    ASSERT_TRUE(connection().ConnectTo("0301234", 1, 0));
    step(2);
    queue(CAPI_CONNECT_ACTIVE, CAPI_IND, 0x101);
    step(2);
    queue(CAPI_CONNECT_B3_ACTIVE, CAPI_IND, 0x10101);
    step();
    ASSERT_TRUE(connection().IsConnected());
    ASSERT_EQ(connection().EndCode(), kEndSuccess);
  }
};

TEST_F(ConnectedCallTest, DisconnectReleasesB3ThenTheCallAndEndsByTheReasons) {
  // Disconnect only sets the phase; nothing is put until the next tick.
  ASSERT_TRUE(connection().Disconnect());
  EXPECT_EQ(connection().GetPhase(), kPhaseDisconnecting);
  step();
  ASSERT_EQ(putsOf(CAPI_DISCONNECT_B3, CAPI_REQ).size(), 1u);
  // The second tick takes the DISCONNECT_B3 confirmation, moving the NCCI to N_4.
  step();
  EXPECT_TRUE(session().NcciAutomaton().IsInState(N_4));
  queueDisconnectB3Ind(0x10101, 0x3312);
  step();
  // B3 was up, so its release is followed by a DISCONNECT_REQ for the call itself.
  EXPECT_EQ(putsOf(CAPI_DISCONNECT, CAPI_REQ).size(), 1u);  // the follow-up
  queueDisconnectInd(0x101, 0x3400);
  step(2);
  EXPECT_FALSE(connection().IsActive());
  // The reason pair 0x3400 with B3 reason 0x3312 is the one the EndCodeOfReason table maps to 6.
  EXPECT_EQ(connection().EndCode(), kEndDestinationReleased);
  EXPECT_EQ(connection().GetPhase(), kPhaseIdle);
}

TEST_F(ConnectedCallTest, ARefusedB3DisconnectReturnsTheNcciToTheStateItLeft) {
  // The DISCONNECT_B3 confirmation will carry info 0x2001, so the request counts as refused.
  capi_standin_set_confirm_info(CAPI_DISCONNECT_B3, 0x2001);
  ASSERT_TRUE(connection().Disconnect());
  // Step alone, without HasEvents, sends the request without polling, so N_4 can be observed
  // before the confirmation arrives.
  connection().Step();  // DISCONNECT_B3_REQ
  EXPECT_TRUE(session().NcciAutomaton().IsInState(N_4));
  step();  // its confirmation, with info
  EXPECT_TRUE(session().NcciAutomaton().IsInState(N_ACT));
}

TEST_F(ConnectedCallTest, ADisconnectIndicationForAnotherPlciChangesNothing) {
  // PLCI 0x301 is not the current call; its release is answered on 0x301 and nothing else changes.
  queueDisconnectInd(0x301, 0x3490);
  step();
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_ACT));
  EXPECT_EQ(session().Reason(), 0);
  EXPECT_TRUE(isPair(lastPut(), CAPI_DISCONNECT, CAPI_RESP));
  EXPECT_EQ(lastPut().adr.adrPLCI, 0x301u);
}

TEST_F(ConnectedCallTest, AHeldCallReleasedWhileItIsTheOnlyCallLeavesTheLineFree) {
  Structs s;
  _cmsg held = blankMessage(CAPI_FACILITY, CAPI_IND, 0x101, 0x80);
  held.FacilitySelector = 3;
  // A facility indication with selector 3 reports the call as held; together with the B3 release
  // this leaves the call held.
  held.FacilityIndicationParameter = s.add(std::string("\x02\0\x02\0\0", 5));
  capi_standin_queue(&held);
  queueDisconnectB3Ind(0x10101, 0);
  step();
  ASSERT_TRUE(session().IsHeld());
  queueDisconnectInd(0x101, 0x3490);
  step(2);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_0));
  // Releasing the held call clears the held PLCI, so the line counts as free again.
  EXPECT_EQ(session().HeldPlci(), -1);
  EXPECT_TRUE(connection().IsReleased());
  EXPECT_TRUE(isPair(lastPut(), CAPI_DISCONNECT, CAPI_RESP));

  // Waiting for calls again, the next one is taken.
  connection().ClearEvents();
  // Listening was off after the call, so it is switched on again; step(2) takes the LISTEN_REQ and
  // its confirmation.
  connection().WaitForCall(true);
  step(2);
  queueConnectInd(0x201, 1, "21", "0409999");
  step();
  EXPECT_EQ(takeCalls(connection()), (std::vector<std::string>{"0409999-21"}));
}

TEST_F(ConnectedCallTest, ASecondConnectToHoldsTheCallAndTransfersItToTheDestination) {
  // A ConnectTo while a call is connected starts a transfer instead of a new call.
  ASSERT_TRUE(connection().ConnectTo("0409999", 1, 0));
  EXPECT_EQ(connection().Name(), "TransferCall");
  step();
  ASSERT_EQ(putsOf(CAPI_DISCONNECT_B3, CAPI_REQ).size(), 1u);
  // The first tick releases B3 and asks to hold the call with facility selector 3.
  const auto hold = putsOf(CAPI_FACILITY, CAPI_REQ);
  ASSERT_FALSE(hold.empty());
  EXPECT_EQ(hold.back().FacilitySelector, 3);
  EXPECT_EQ(structText(hold.back().FacilityRequestParameter), std::string("\x02\0\0", 3));
  queueDisconnectB3Ind(0x10101, 0);
  Structs s;
  _cmsg held = blankMessage(CAPI_FACILITY, CAPI_IND, 0x101, 0x80);
  held.FacilitySelector = 3;
  held.FacilityIndicationParameter = s.add(std::string("\x02\0\x02\0\0", 5));
  capi_standin_queue(&held);
  // The B3 release and the held indication are taken over two ticks, after which 0x101 is the held
  // PLCI.
  step(2);
  EXPECT_TRUE(session().IsHeld());
  EXPECT_EQ(session().HeldPlci(), 0x101);
  // No overall time-out: the destination is dialled and the transfer asked for at once.
  step(2);
  const auto dial = putsOf(CAPI_CONNECT, CAPI_REQ);
  ASSERT_EQ(dial.size(), 2u);
  EXPECT_EQ(structText(dial[1].CalledPartyNumber), "\x80" "0409999");
  const auto transfer = putsOf(CAPI_FACILITY, CAPI_REQ);
  EXPECT_EQ(transfer.back().adr.adrPLCI, 0x101u);
  // The transfer request goes on the held call's PLCI 0x101 with fixed parameter bytes.
  EXPECT_EQ(structText(transfer.back().FacilityRequestParameter), std::string("\x06\0\x04\x01\x01\0\0", 7));
  EXPECT_EQ(connection().StateName(), std::string("TransferCall"));
}

TEST_F(ConnectedCallTest, ReceivedDataIsKeptWhenAskedAndEveryBlockIsAnswered) {
  // Without this setting the data blocks would be answered but not kept.
  session().SetKeepReceivedData(true);
  _cmsg data = blankMessage(CAPI_DATA_B3, CAPI_IND, 0x10101, 0x90);
  unsigned char bytes[] = {'A', 'T', '\r'};
  data.Data = bytes;
  data.DataLength = sizeof bytes;
  // The handle is echoed in the DATA_B3_RESP, which is how the answer is tied to this block.
  data.DataHandle = 5;
  capi_standin_queue(&data);
  // A block longer than the registered size: the indication is answered, the block dropped.
  std::vector<uint8_t> tooLong = {30, 0, 1, 0, CAPI_DATA_B3, CAPI_IND, 0x91, 0, 0x01, 0x01, 0x01, 0,
                                  0,  0, 0, 0, 0xB8, 0x0B, 6, 0, 0, 0};
  // Pads the raw message with zero bytes to a length of 30.
  tooLong.resize(30, 0);
  capi_standin_queue_bytes(tooLong.data(), static_cast<unsigned>(tooLong.size()));
  step();
  EXPECT_EQ(session().ReceivedBlocks()[0], std::vector<uint8_t>({'A', 'T', '\r'}));
  // The dropped block still takes a place in ReceivedBlocks, as an empty entry, so the positions
  // match the order of arrival.
  EXPECT_TRUE(session().ReceivedBlocks()[1].empty());
  const auto answers = putsOf(CAPI_DATA_B3, CAPI_RESP);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].DataHandle, 5);
  EXPECT_EQ(answers[1].DataHandle, 6);
}

TEST_F(ConnectedCallTest, ADestinationThatHangsUpBeforeAnsweringGivesTheHeldCallBack) {
  // This transfer has a 30 s limit, unlike the one in the previous test.
  ASSERT_TRUE(connection().ConnectTo("0409999", 1, 30));
  step();
  queueDisconnectB3Ind(0x10101, 0);
  Structs s;
  _cmsg held = blankMessage(CAPI_FACILITY, CAPI_IND, 0x101, 0x80);
  held.FacilitySelector = 3;
  held.FacilityIndicationParameter = s.add(std::string("\x02\0\x02\0\0", 5));
  capi_standin_queue(&held);
  step(3);  // held; the destination is dialled
  ASSERT_EQ(putsOf(CAPI_CONNECT, CAPI_REQ).size(), 2u);
  // The destination call gets PLCI 0x201, while 0x101 stays held.
  EXPECT_EQ(session().CurrentPlci(), 0x201);
  EXPECT_TRUE(session().IsHeld());

  queueDisconnectInd(0x201, 0x34A2);  // the destination's line: no answer
  // The destination's release leads to a retrieve request for the held call, so the PLCI automaton
  // waits in P_0RES.
  step(3);
  EXPECT_EQ(session().HeldPlci(), 0x101);
  const auto retrieve = putsOf(CAPI_FACILITY, CAPI_REQ);
  EXPECT_EQ(structText(retrieve.back().FacilityRequestParameter), std::string("\x03\0\0", 3));
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_0RES));

  // The confirmation reuses the retrieve request's message number so the connection can match it
  // to that request.
  _cmsg conf = blankMessage(CAPI_FACILITY, CAPI_CONF, 0x101, retrieve.back().Messagenumber);
  conf.FacilitySelector = 3;
  capi_standin_queue(&conf);
  _cmsg back = blankMessage(CAPI_FACILITY, CAPI_IND, 0x101, 0x81);
  back.FacilitySelector = 3;
  back.FacilityIndicationParameter = s.add(std::string("\x03\0\x02\0\0", 5));
  capi_standin_queue(&back);
  // After the retrieve confirmation and the indication that the call is back, the PLCI is active
  // again on 0x101 and a second CONNECT_B3_REQ goes out.
  step(2);
  EXPECT_TRUE(session().PlciAutomaton().IsInState(P_ACT));
  EXPECT_EQ(session().CurrentPlci(), 0x101);
  ASSERT_EQ(putsOf(CAPI_CONNECT_B3, CAPI_REQ).size(), 2u);

  queue(CAPI_CONNECT_B3_ACTIVE, CAPI_IND, 0x20101);
  step();
  EXPECT_FALSE(connection().IsActive());
  // B3 comes back up, but the connection ends inactive, with the destination's 0x34A2 mapped to 12
  // by the reason table, while the phase stays connected.
  EXPECT_EQ(connection().EndCode(), 12);  // from the destination's reason
  EXPECT_EQ(connection().GetPhase(), kPhaseConnected);
}

}  // namespace
}  // namespace quandel
