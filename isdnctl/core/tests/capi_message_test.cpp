/*
 * Tests the checking and normalising of raw CAPI messages and the names used in trace lines.
 * NormalizeCapiMessage must return unchanged what the library's encoder makes for each known pair,
 * and add the last struct of a composite that an older driver leaves out. It must skip whole
 * structs after the last parameter it knows, and refuse each truncated, oversized or unknown
 * message with a reason and empty output. Through the driver, a session drops each malformed
 * message without answering it or leaving P_0, and still takes the next good message. A broken
 * DISCONNECT_IND whose head names the call is taken as that call's release.
 */
#include "isdnctl/capi_message.h"

#include <gtest/gtest.h>

#include <vector>

#include "capi_fixture.h"
#include "isdnctl/capi_session.h"

namespace quandel {
namespace {

using testing::blankMessage;
using testing::CapiFixture;
using testing::Structs;

using Bytes = std::vector<uint8_t>;

// The byte form the library's encoder gives.
Bytes encode(_cmsg m) {
  // The encoder writes the total length into the first two bytes, little endian, and that length
  // bounds the copy.
  unsigned char buffer[SEND_BUFSIZ];
  capi_cmsg2message(&m, buffer);
  return Bytes(buffer, buffer + (buffer[0] | (buffer[1] << 8)));
}

// A message of the pair with every struct parameter filled, so that each one is checked.
Bytes fullMessage(uint8_t command, uint8_t subcommand, Structs& s) {
  _cmsg m = blankMessage(command, subcommand, 0x10101, 7);
  m.ApplId = 1;
  // Every struct field gets the same two-byte content, so each struct the pair carries is present
  // and a struct that is skipped or misplaced changes the bytes.
  for (_cstruct* field : {&m.B1configuration, &m.B2configuration, &m.B3configuration, &m.BC, &m.BChannelinformation,
                          &m.CalledPartyNumber, &m.CalledPartySubaddress, &m.CallingPartyNumber,
                          &m.CallingPartySubaddress, &m.ConnectedNumber, &m.ConnectedSubaddress,
                          &m.FacilityConfirmationParameter, &m.Facilitydataarray, &m.FacilityIndicationParameter,
                          &m.FacilityRequestParameter, &m.FacilityResponseParameters, &m.Globalconfiguration, &m.HLC,
                          &m.InfoElement, &m.Keypadfacility, &m.LLC, &m.ManuData, &m.NCPI, &m.Useruserdata,
                          &m.SendingComplete}) {
    *field = s.add("ab");
  }
  return encode(m);
}

constexpr uint8_t kCommands[] = {CAPI_ALERT,         CAPI_CONNECT,          CAPI_CONNECT_ACTIVE,      CAPI_CONNECT_B3_ACTIVE,
                                 CAPI_CONNECT_B3,    CAPI_CONNECT_B3_T90_ACTIVE, CAPI_DATA_B3,     CAPI_DISCONNECT_B3,
                                 CAPI_DISCONNECT,    CAPI_FACILITY,         CAPI_INFO,                CAPI_LISTEN,
                                 CAPI_MANUFACTURER,  CAPI_RESET_B3,         CAPI_SELECT_B_PROTOCOL};

TEST(NormalizeCapiMessage, AcceptsWhatTheLibraryEncodesForEveryKnownPair) {
  int known = 0;
  for (const uint8_t command : kCommands) {
    // The subcommands run from REQ to RESP, and only the pairs IsCapiMessageKnown accepts are
    // checked.
    for (uint8_t subcommand = CAPI_REQ; subcommand <= CAPI_RESP; ++subcommand) {
      if (!IsCapiMessageKnown(command, subcommand)) continue;
      ++known;
      Structs s;
      const Bytes bytes = fullMessage(command, subcommand, s);
      Bytes out;
      std::string reason;
      ASSERT_TRUE(NormalizeCapiMessage(bytes, out, reason)) << CapiCommandName(command) << CapiSubcommandName(subcommand)
                                                            << ": " << reason;
      // A well-formed message must normalise to itself, byte for byte.
      EXPECT_EQ(out, bytes) << CapiCommandName(command) << CapiSubcommandName(subcommand);
    }
  }
  // Exactly 48 pairs are known; LISTEN_IND and command 0x99 are not among them.
  EXPECT_EQ(known, 48);
  EXPECT_FALSE(IsCapiMessageKnown(CAPI_LISTEN, CAPI_IND));
  EXPECT_FALSE(IsCapiMessageKnown(0x99, CAPI_IND));
}

TEST(NormalizeCapiMessage, SuppliesTheLaterLastStructOfACompositeThatAnOlderDriverLeavesOut) {
  // DISCONNECT_REQ whose additional info holds four structs, not five.
  const Bytes old = {17, 0, 1, 0, CAPI_DISCONNECT, CAPI_REQ, 1, 0, 0x01, 0x01, 0, 0, 4, 0, 0, 0, 0};
  Bytes out;
  std::string reason;
  ASSERT_TRUE(NormalizeCapiMessage(old, out, reason)) << reason;
  const Bytes expected = {18, 0, 1, 0, CAPI_DISCONNECT, CAPI_REQ, 1, 0, 0x01, 0x01, 0, 0, 5, 0, 0, 0, 0, 0};
  EXPECT_EQ(out, expected);
}

TEST(CapiNames, CommandAndSubcommandNamesForTraceLines) {
  EXPECT_EQ(CapiCommandName(CAPI_CONNECT_B3_T90_ACTIVE) + CapiSubcommandName(CAPI_IND), "CONNECT_B3_T90_ACTIVE_IND");
  // An unknown command or subcommand shows as its hex value in brackets.
  EXPECT_EQ(CapiCommandName(0x42) + CapiSubcommandName(0x84), "[42][84]");
}

// ---- Malformed messages from the driver --------------------------------------------------------

// Sets the declared length to the size.
Bytes withLength(Bytes bytes) {
  bytes[0] = static_cast<uint8_t>(bytes.size() & 0xFF);
  bytes[1] = static_cast<uint8_t>(bytes.size() >> 8);
  return bytes;
}

Bytes connectInd() {
  Structs s;
  _cmsg m = blankMessage(CAPI_CONNECT, CAPI_IND, 0x201, 9);
  m.ApplId = 1;
  m.CIPValue = 1;
  m.CalledPartyNumber = s.add("\x81" "1234");
  m.CallingPartyNumber = s.add("\x21\x80" "0301234");
  return encode(m);
}

struct MalformedCase {
  const char* name;
  Bytes bytes;
  bool layoutIsSound = false;  // only the driver path can tell what is wrong
};

std::vector<MalformedCase> malformedCases() {
  const Bytes good = connectInd();  // head, CIP, called (6 bytes), calling (10 bytes), 5 empty structs, additional info
  std::vector<MalformedCase> cases;
  // Seven bytes cannot hold the twelve-byte head.
  cases.push_back({"shorter than a head", {7, 0, 1, 0, CAPI_CONNECT, CAPI_IND, 0}});
  cases.push_back({"two bytes only", {2, 0}});
  // Twelve bytes end just after the head, before the CIP word.
  cases.push_back({"head only, CIP missing", withLength(Bytes(good.begin(), good.begin() + 12))});
  // Seventeen bytes end inside the called number struct, which starts at offset 14.
  cases.push_back({"cut inside the called number", withLength(Bytes(good.begin(), good.begin() + 17))});
  // Dropping six bytes removes the additional info: its length byte and its five empty structs.
  cases.push_back({"cut before the additional info", withLength(Bytes(good.begin(), good.end() - 6))});
  Bytes longStruct = good;
  longStruct[14] = 200;  // the called number claims 200 bytes
  cases.push_back({"struct longer than the message", longStruct});
  Bytes escaped = withLength(Bytes(good.begin(), good.begin() + 14));
  // 0xFF marks a struct whose length follows as a word. Here that word is 0x1000, but only three
  // bytes follow it.
  escaped.insert(escaped.end(), {0xFF, 0x00, 0x10, 1, 2, 3});
  cases.push_back({"escaped struct longer than the message", withLength(escaped)});
  Bytes halfEscape = withLength(Bytes(good.begin(), good.begin() + 14));
  // Only one byte of the escaped length word is there.
  halfEscape.insert(halfEscape.end(), {0xFF, 0x05});
  cases.push_back({"escape cut short", withLength(halfEscape)});
  Bytes inner = good;
  // The first struct inside the additional info claims nine bytes, while the composite holds five
  // in all.
  inner[inner.size() - 5] = 9;  // a struct inside the additional info runs past it
  cases.push_back({"inner struct past its composite", inner});
  Bytes trailing = good;
  trailing.push_back(0x55);
  cases.push_back({"a byte after the last parameter that is no struct", withLength(trailing)});
  Bytes trailingEscape = good;
  trailingEscape.insert(trailingEscape.end(), {0xFF, 0x03});
  cases.push_back({"an escape cut short after the last parameter", withLength(trailingEscape)});
  Bytes trailingPastEnd = good;
  trailingPastEnd.insert(trailingPastEnd.end(), {0x05, 0x00, 0x80});
  // The appended struct claims five bytes, but only two follow it.
  cases.push_back({"a struct after the last parameter past the declared length", withLength(trailingPastEnd)});
  Bytes unknown = good;
  unknown[4] = 0x99;
  cases.push_back({"unknown command", unknown});
  // 3000 bytes exceed the longest message the normaliser accepts.
  Bytes oversized(3000, 0);
  oversized[4] = CAPI_CONNECT;
  oversized[5] = CAPI_IND;
  cases.push_back({"longer than a message may be", withLength(oversized)});
  // After the head come a zero data pointer, a data length of 4, handle 1 and flags 0.
  cases.push_back({"data indication without its data pointer",
                   withLength({0, 0, 1, 0, CAPI_DATA_B3, CAPI_IND, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0})});
  // The data length word 0x0801 (2049) is above the registered block size. The layout itself is
  // sound, so only the driver path refuses it.
  Bytes bigData = {0, 0, 1, 0, CAPI_DATA_B3, CAPI_IND, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0x01, 0x08, 1, 0, 0, 0};
  bigData.resize(30, 0);
  cases.push_back({"data block above the registered size", withLength(bigData), true});
  return cases;
}

// Later editions of the standard append parameters (a second calling party number after the
// additional info of a CONNECT_IND); whole structs after the last known parameter are skipped.
TEST(NormalizeCapiMessage, SkipsWholeStructsAfterTheLastParameterItKnows) {
  const Bytes good = connectInd();
  Bytes canonical;
  std::string reason;
  // Every longer form below must normalise back to this canonical form.
  ASSERT_TRUE(NormalizeCapiMessage(good, canonical, reason)) << reason;
  struct Case {
    const char* name;
    Bytes appended;
  };
  const Case cases[] = {
      {"a second calling party number", {0x05, 0x00, 0x80, '7', '8', '9'}},
      {"an empty struct and a short one", {0x00, 0x02, 'a', 'b'}},
      {"a struct with the 0xFF escape", {0xFF, 0x03, 0x00, 'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    Bytes later = good;
    later.insert(later.end(), c.appended.begin(), c.appended.end());
    Bytes out;
    ASSERT_TRUE(NormalizeCapiMessage(withLength(later), out, reason)) << c.name << ": " << reason;
    EXPECT_EQ(out, canonical) << c.name;
  }
  // Inside a composite too: additional info (its five empty structs last) with a sixth struct.
  Bytes sixth(good.begin(), good.end() - 6);
  // The additional info grows to length 8 to hold a sixth two-byte struct after its five empty
  // ones, and normalising drops the sixth.
  sixth.insert(sixth.end(), {8, 0, 0, 0, 0, 0, 0x02, 'a', 'b'});
  Bytes out;
  ASSERT_TRUE(NormalizeCapiMessage(withLength(sixth), out, reason)) << reason;
  EXPECT_EQ(out, canonical);
  // A message without parameters of its own takes them as well.
  const Bytes disconnectResp = {13, 0, 1, 0, CAPI_DISCONNECT, CAPI_RESP, 1, 0, 0x01, 0x01, 0, 0, 0};
  ASSERT_TRUE(NormalizeCapiMessage(disconnectResp, out, reason)) << reason;
  EXPECT_EQ(out.size(), 12u);
}

TEST(NormalizeCapiMessage, RefusesEveryTruncatedOrOversizedMessage) {
  for (const auto& c : malformedCases()) {
    if (c.layoutIsSound) continue;
    Bytes out;
    std::string reason;
    EXPECT_FALSE(NormalizeCapiMessage(c.bytes, out, reason)) << c.name;
    // Each refusal gives a reason and leaves out empty.
    EXPECT_FALSE(reason.empty()) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

class MalformedFromDriver : public CapiFixture {};

TEST_F(MalformedFromDriver, EachIsDroppedAndTheNextGoodMessageStillArrives) {
  CCapiSession session;
  ASSERT_TRUE(session.Register(1, -1));
  ASSERT_TRUE(session.ListenOn());
  session.Poll();  // LISTEN_CONF
  const unsigned putsBefore = capi_standin_put_count();
  for (const auto& c : malformedCases()) {
    capi_standin_queue_bytes(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    session.Poll();
    // A dropped message must still be taken off the driver's queue.
    EXPECT_EQ(capi_standin_pending(), 0u) << c.name;
    EXPECT_EQ(capi_standin_put_count(), putsBefore) << c.name << ": nothing to answer without a call";
    // A broken CONNECT_IND must leave the PLCI automaton in P_0 and queue no event, so it never
    // rings.
    EXPECT_TRUE(session.PlciAutomaton().IsInState(P_0)) << c.name;
    EXPECT_TRUE(session.Events().empty()) << c.name;
  }
  // The same call, well formed and with a parameter of a later edition after the last one we
  // know, is taken.
  Bytes later = connectInd();
  later.insert(later.end(), {0x05, 0x00, 0x80, '7', '8', '9'});
  later = withLength(later);
  capi_standin_queue_bytes(later.data(), static_cast<unsigned>(later.size()));
  session.Poll();
  EXPECT_EQ(session.CallingNumber(), "0301234");
  EXPECT_EQ(session.CalledNumber(), "1234");
  EXPECT_EQ(session.Events(), "R");
  const _cmsg& answer = *capi_standin_put(capi_standin_put_count() - 1);  // it rings: every number is accepted
  EXPECT_TRUE(answer.Command == CAPI_ALERT && answer.Subcommand == CAPI_REQ && answer.adr.adrPLCI == 0x201u);
}

// A release is never dropped while its head names the call: the driver waits for its response,
// and the call would go on ringing. Its reason counts when it is whole, else it is 0 ("no cause
// available").
TEST_F(MalformedFromDriver, AReleaseWhoseRestIsBrokenIsTakenAsTheReleaseOfItsCall) {
  CCapiSession session;
  ASSERT_TRUE(session.Register(1, -1));
  struct Case {
    const char* name;
    Bytes bytes;
    uint16_t reason;
  };
  // Each head names PLCI 0x101 and message number 7. The reason is kept only when both of its
  // bytes are there, and otherwise it is 0.
  const Case cases[] = {
      {"reason cut short", {13, 0, 1, 0, CAPI_DISCONNECT, CAPI_IND, 7, 0, 0x01, 0x01, 0, 0, 0x34}, 0},
      {"head only", {12, 0, 1, 0, CAPI_DISCONNECT, CAPI_IND, 7, 0, 0x01, 0x01, 0, 0}, 0},
      {"a byte after the reason that is no struct",
       {15, 0, 1, 0, CAPI_DISCONNECT, CAPI_IND, 7, 0, 0x01, 0x01, 0, 0, 0x90, 0x34, 0x55}, 0x3490},
  };
  for (const Case& c : cases) {
    capi_standin_queue_bytes(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    CapiMessage message;
    std::string dropped;
    // CapiGet returns 0 with a usable DISCONNECT_IND, and dropped receives the note about the
    // broken rest.
    ASSERT_EQ(CapiGet(session.ApplicationId(), message, &dropped), 0u) << c.name;
    EXPECT_TRUE(message.is(CAPI_DISCONNECT, CAPI_IND)) << c.name;
    EXPECT_EQ(message.plci(), 0x101u) << c.name;
    EXPECT_EQ(message.cmsg().Messagenumber, 7) << c.name;
    EXPECT_EQ(message.cmsg().Reason, c.reason) << c.name;
    EXPECT_NE(dropped.find("taken as the release of its call"), std::string::npos) << c.name << ": " << dropped;
  }
}

}  // namespace
}  // namespace quandel
