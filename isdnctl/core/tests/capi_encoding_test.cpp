// Every message the session sends, as the driver receives it, against a reference encoder
// written from the CAPI 2.0 message layouts: the head, then each parameter in the order the
// standard gives, a struct as its length byte and its bytes, an absent struct as one 0 byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "capi_fixture.h"
#include "isdnctl/capi_session.h"

namespace quandel {
namespace {

using testing::blankMessage;
using testing::CapiFixture;
using testing::Structs;

using Bytes = std::vector<uint8_t>;

// The bytes become upper-case hex pairs with no separators, so a failing comparison shows both
// messages byte by byte.
std::string hex(const Bytes& bytes) {
  std::string text;
  char digits[4];
  for (const uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

// Spaces are skipped, so expected bytes can be grouped by field. A last odd digit is dropped by
// the i + 1 bound.
Bytes fromHex(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  Bytes bytes;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// One message built parameter by parameter, as the standard lays it out.
class Wire {
 public:
  // The head is two length bytes that bytes() fills in, application id 1 as a word, command,
  // subcommand, and then the message number and the address.
  Wire(uint8_t command, uint8_t subcommand, uint16_t number, uint32_t address) {
    bytes_ = {0, 0, 1, 0, command, subcommand};  // length, application id 1
    w(number).d(address);
  }
  // Words are little endian: 0x0201 gives 01 02.
  Wire& w(uint16_t value) {
    bytes_.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
  }
  // A double word is its low word, then its high word: 0x10201 gives 01 02 01 00.
  Wire& d(uint32_t value) { return w(static_cast<uint16_t>(value & 0xFFFF)).w(static_cast<uint16_t>(value >> 16)); }
  // A struct is one length byte and its content, so an empty content gives the single 0 byte of an
  // absent struct.
  Wire& s(std::string_view content) {
    bytes_.push_back(static_cast<uint8_t>(content.size()));
    bytes_.insert(bytes_.end(), content.begin(), content.end());
    return *this;
  }
  Wire& absent() { return s(""); }
  // B protocol: B1, B2 and B3 protocol, their configurations, the global configuration.
  Wire& bProtocol(uint16_t b1, uint16_t b2, uint16_t b3, std::string_view b1Configuration = "") {
    // The B protocol is built as a Wire of its own with the head cleared, then wrapped as one
    // struct. It holds three protocol words, the B1 configuration and absent B2, B3 and global
    // configurations.
    Wire inner(0, 0, 0, 0);
    inner.bytes_.clear();
    inner.w(b1).w(b2).w(b3).s(b1Configuration).absent().absent().absent();
    return s(std::string(inner.bytes_.begin(), inner.bytes_.end()));
  }
  Bytes bytes() const {
    Bytes out = bytes_;
    // The total length is written last, little endian: 19 bytes give 13 00.
    out[0] = static_cast<uint8_t>(out.size() & 0xFF);
    out[1] = static_cast<uint8_t>(out.size() >> 8);
    return out;
  }

 private:
  Bytes bytes_;
};

std::string words(std::initializer_list<uint16_t> values) {
  std::string text;
  // Each word becomes two chars, low byte first, for struct contents made of words.
  for (const uint16_t v : values) text += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  return text;
}

// A session registered (application 1) and listening with the control's accept texts; each
// step checks the puts it caused.
class Encoding : public CapiFixture {
 protected:
  void SetUp() override {
    CapiFixture::SetUp();
    ASSERT_TRUE(session_.Register(1, -1));
    ASSERT_EQ(session_.ApplicationId(), 1u);
    // Call types 1 and 2 get empty accept texts and call type 32 gets "~". The tests rely on an
    // empty called number being accepted, on "21" being ignored, and on "~" reappearing as the own
    // number of a call type 32 call.
    session_.SetAcceptTexts("", "", "~");
  }

  // The puts since the last check, as the driver received them.
  std::vector<Bytes> newPuts() {
    std::vector<Bytes> puts;
    // seen_ moves past each put that is read, so each check sees only the puts since the one
    // before it.
    for (; seen_ < capi_standin_put_count(); ++seen_) {
      unsigned length = 0;
      const unsigned char* bytes = capi_standin_put_bytes(seen_, &length);
      puts.emplace_back(bytes, bytes + length);
    }
    return puts;
  }
  void expectPuts(const char* step, std::initializer_list<Wire> expected) {
    const auto puts = newPuts();
    // The count is asserted first, so that the byte comparisons below never index past the puts.
    ASSERT_EQ(puts.size(), expected.size()) << step;
    size_t i = 0;
    for (const Wire& wire : expected) {
      EXPECT_EQ(hex(puts[i]), hex(wire.bytes())) << step << ", message " << i;
      ++i;
    }
  }
  // The message is queued with the double and reaches the session at its next Poll.
  static void deliver(_cmsg m) { capi_standin_queue(&m); }

  CCapiSession session_;
  unsigned seen_ = 0;
};

TEST_F(Encoding, EveryMessageOfACallIsLaidOutAsTheStandardSays) {
  ASSERT_TRUE(session_.ListenOn());
  // LISTEN_REQ goes to controller 1 with message number 0, holding info mask 0, the CIP mask, CIP
  // mask 2 as 0, and an absent calling number and subaddress.
  expectPuts("listen on", {Wire(CAPI_LISTEN, CAPI_REQ, 0, 1).d(0).d(kListenCipMask).d(0).absent().absent()});
  // This Poll takes the driver's confirmation of the listen request.
  session_.Poll();

  queueConnectInd(0x101, 1, "21", "0301234", 0x40);  // ignored: the called number is not accepted
  session_.Poll();
  // An ignored call is answered with reject 1 and five absent structs, echoing message number 0x40
  // and PLCI 0x101.
  expectPuts("ignore", {Wire(CAPI_CONNECT, CAPI_RESP, 0x40, 0x101).w(1).absent().absent().absent().absent().absent()});
  queueDisconnectInd(0x101, 0x3490);
  session_.Poll();
  // An ignored call still needs a DISCONNECT_RESP, which echoes the number 0x42 that
  // queueDisconnectInd sets.
  expectPuts("released", {Wire(CAPI_DISCONNECT, CAPI_RESP, 0x42, 0x101)});

  queueConnectInd(0x201, 1, "", "0409999", 0x44);  // accepted: without a called number
  session_.Poll();
  // An accepted call is alerted at once; the CONNECT_RESP only follows Answer.
  expectPuts("alert", {Wire(CAPI_ALERT, CAPI_REQ, 0, 0x201).absent()});
  session_.Poll();
  ASSERT_TRUE(session_.Answer(0));
  expectPuts("answer",
             {Wire(CAPI_CONNECT, CAPI_RESP, 0x44, 0x201).w(0).bProtocol(1, 1, 0).absent().absent().absent().absent()});

  deliver(blankMessage(CAPI_CONNECT_ACTIVE, CAPI_IND, 0x201, 0x45));
  session_.Poll();
  expectPuts("active", {Wire(CAPI_CONNECT_ACTIVE, CAPI_RESP, 0x45, 0x201)});
  // The test requests B3 itself. When B3 is active, the session answers and then puts a
  // FACILITY_REQ of its own with selector 1 on the NCCI.
  ASSERT_TRUE(session_.SendConnectB3Req(0x201));
  session_.Poll();
  deliver(blankMessage(CAPI_CONNECT_B3_ACTIVE, CAPI_IND, 0x10201, 0x46));
  session_.Poll();
  expectPuts("B3 up", {Wire(CAPI_CONNECT_B3, CAPI_REQ, 0, 0x201).absent(),
                       Wire(CAPI_CONNECT_B3_ACTIVE, CAPI_RESP, 0x46, 0x10201),
                       Wire(CAPI_FACILITY, CAPI_REQ, 1, 0x10201).w(1).s(words({1, 0, 0}) + '\0')});

  Structs s;
  _cmsg info = blankMessage(CAPI_INFO, CAPI_IND, 0x201, 0x47);
  info.InfoNumber = 0x4000;
  // The INFO_IND has info number 0x4000 and a four-byte element, and the session only answers it.
  info.InfoElement = s.add(std::string("\x03\0\0\0", 4));
  deliver(info);
  _cmsg data = blankMessage(CAPI_DATA_B3, CAPI_IND, 0x10201, 0x48);
  unsigned char block[] = {'A', 'T'};
  data.Data = block;
  data.DataLength = sizeof block;
  // DATA_B3_RESP must echo the data handle 5.
  data.DataHandle = 5;
  deliver(data);
  _cmsg digit = blankMessage(CAPI_FACILITY, CAPI_IND, 0x201, 0x49);
  digit.FacilitySelector = 1;
  digit.FacilityIndicationParameter = s.add("5");
  deliver(digit);
  // All four indications are queued before a single Poll, and their responses are expected in the
  // order of delivery.
  deliver(blankMessage(CAPI_CONNECT_B3_T90_ACTIVE, CAPI_IND, 0x10201, 0x4A));
  session_.Poll();
  expectPuts("indications", {Wire(CAPI_INFO, CAPI_RESP, 0x47, 0x201), Wire(CAPI_DATA_B3, CAPI_RESP, 0x48, 0x10201).w(5),
                             Wire(CAPI_FACILITY, CAPI_RESP, 0x49, 0x201).w(1).absent(),
                             Wire(CAPI_CONNECT_B3_T90_ACTIVE, CAPI_RESP, 0x4A, 0x10201)});

  // Holding first puts DISCONNECT_B3_REQ on the NCCI, then FACILITY_REQ with selector 3 and
  // function word 2 on the PLCI.
  ASSERT_TRUE(session_.HoldCall());
  expectPuts("hold", {Wire(CAPI_DISCONNECT_B3, CAPI_REQ, 0, 0x10201).absent(),
                      Wire(CAPI_FACILITY, CAPI_REQ, 2, 0x201).w(3).s(words({2}) + '\0')});
  queueDisconnectB3Ind(0x10201, 0);
  _cmsg held = blankMessage(CAPI_FACILITY, CAPI_IND, 0x201, 0x4B);
  held.FacilitySelector = 3;
  // The indication answers function 2, hold, with a two-byte info of 0.
  held.FacilityIndicationParameter = s.add(words({2}) + '\x02' + words({0}));  // hold, info 0
  deliver(held);
  // One Poll takes the B3 release and the next the facility indication. Only after both is the
  // call held.
  session_.Poll();
  session_.Poll();
  expectPuts("held", {Wire(CAPI_DISCONNECT_B3, CAPI_RESP, 0x43, 0x10201),
                      Wire(CAPI_FACILITY, CAPI_RESP, 0x4B, 0x201).w(3).absent()});
  ASSERT_TRUE(session_.IsHeld());

  ASSERT_TRUE(session_.TransferCall());
  // The transfer is a FACILITY_REQ with selector 3 and function word 6.
  expectPuts("transfer", {Wire(CAPI_FACILITY, CAPI_REQ, 3, 0x201).w(3).s(words({6}) + std::string("\x04\x01\x02\0\0", 5))});
  // The session releases the held call itself with DISCONNECT_REQ on PLCI 0x201.
  ASSERT_TRUE(session_.DisconnectStep());
  expectPuts("disconnect", {Wire(CAPI_DISCONNECT, CAPI_REQ, 0, 0x201).absent()});
  session_.Poll();
  queueDisconnectInd(0x201, 0x3490);
  session_.Poll();
  expectPuts("released", {Wire(CAPI_DISCONNECT, CAPI_RESP, 0x42, 0x201)});
  // The call counts as released only once DISCONNECT_IND has been answered.
  ASSERT_TRUE(session_.IsReleased());
}

TEST_F(Encoding, OutgoingCallsAndListeningOffAreLaidOutAsTheStandardSays) {
  ASSERT_TRUE(session_.ListenOn());
  session_.Poll();
  // Reading the puts here moves seen_ past the listen messages.
  newPuts();
  // Connecting first turns listening off, then sends CONNECT_REQ with CIP 1, and then listens
  // again with the charges info mask alone.
  ASSERT_TRUE(session_.Connect("0301234", 1));
  const Wire listenOff = Wire(CAPI_LISTEN, CAPI_REQ, 0, 1).d(0).d(0).d(0).absent().absent();
  const Wire charges = Wire(CAPI_LISTEN, CAPI_REQ, 0, 1).d(kInfoMaskCharges).d(0).d(0).absent().absent();
  expectPuts("speech call", {listenOff,
                             Wire(CAPI_CONNECT, CAPI_REQ, 1, 1)
                                 .w(1)
                                 .s("\x80" "0301234")
                                 .absent()  // the own number for speech is empty
                                 .absent()
                                 .absent()
                                 .bProtocol(1, 1, 0)
                                 .absent()
                                 .absent()
                                 .absent()
                                 .absent(),
                             charges});

  // After V.110 is chosen, call type 32 uses CIP 2 and B1 protocol 2 with an eight-byte B1
  // configuration. The own number carries the call-type-32 accept text, and an LLC struct follows
  // the absent BC.
  ASSERT_TRUE(session_.SetProtocol("V.110"));
  ASSERT_TRUE(session_.Connect("123", 32));
  expectPuts("V.110 call", {Wire(CAPI_CONNECT, CAPI_REQ, 2, 1)
                                .w(2)
                                .s("\x80" "123")
                                .s(std::string("\0\x80~", 3))  // the own number for call type 32
                                .absent()
                                .absent()
                                .bProtocol(2, 1, 0, words({0, 8, 0, 0}))
                                .absent()
                                .s("\x7C\x04\x88\x90\x21\xE8")
                                .absent()
                                .absent(),
                            charges});
}

// The messages an absent struct made long before, byte for byte: a rejected call is answered in
// 19 bytes, not in 34 with a B protocol and additional info full of zeros.
TEST_F(Encoding, AbsentStructsAreOneZeroByte) {
  struct Case {
    const char* name;
    Wire wire;
    const char* bytes;
  };
  // Each reference Wire is paired with its bytes written by hand, grouped by field. The first word
  // is the total length, 0x13 = 19 for the rejected call.
  const Case cases[] = {
      {"ignoring CONNECT_RESP", Wire(CAPI_CONNECT, CAPI_RESP, 0x40, 0x101).w(1).absent().absent().absent().absent().absent(),
       "1300 0100 0283 4000 01010000 0100 00 00 00 00 00"},
      {"ALERT_REQ", Wire(CAPI_ALERT, CAPI_REQ, 0, 0x201).absent(), "0D00 0100 0180 0000 01020000 00"},
      {"DISCONNECT_REQ", Wire(CAPI_DISCONNECT, CAPI_REQ, 0, 0x201).absent(), "0D00 0100 0480 0000 01020000 00"},
      {"LISTEN_REQ", Wire(CAPI_LISTEN, CAPI_REQ, 0, 1).d(0).d(kListenCipMask).d(0).absent().absent(),
       "1A00 0100 0580 0000 01000000 00000000 FF03FF1F 00000000 00 00"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(c.wire.bytes()), hex(fromHex(c.bytes))) << c.name;

  // And as the session sends them.
  ASSERT_TRUE(session_.ListenOn());
  // The session's own LISTEN_REQ and its CONNECT_RESP for an ignored call must match the
  // hand-written bytes.
  session_.Poll();
  queueConnectInd(0x101, 1, "21", "0301234", 0x40);
  session_.Poll();
  const auto puts = newPuts();
  // The confirmation of the listen request draws no put, so exactly these two are expected.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(hex(puts[0]), hex(fromHex(cases[3].bytes)));
  EXPECT_EQ(hex(puts[1]), hex(fromHex(cases[0].bytes)));
}

}  // namespace
}  // namespace quandel
