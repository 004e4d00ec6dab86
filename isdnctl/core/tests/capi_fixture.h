// Test support: the CAPI test double bound in place of libcapi20, the tick source under the
// test's control, and builders for the messages a test lets the driver deliver.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "isdnctl/capi_binding.h"
#include "isdnctl/capi_message.h"
#include "platform/clock.h"
#include "standins/capi_standin.h"

namespace quandel::testing {

inline _cmsg blankMessage(uint8_t command, uint8_t subcommand, uint32_t address, uint16_t number = 0) {
  _cmsg m;
  std::memset(&m, 0, sizeof m);
  m.Command = command;
  m.Subcommand = subcommand;
  m.adr.adrController = address;
  m.Messagenumber = number;
  return m;
}

// A struct for a _cmsg field, alive and in place as long as the holder (a deque never moves
// what it holds, so short texts kept inside their string stay where the field points).
class Structs {
 public:
  _cstruct add(const std::string& content) {
    kept_.push_back(std::string(1, static_cast<char>(content.size())) + content);
    return reinterpret_cast<_cstruct>(kept_.back().data());
  }

 private:
  std::deque<std::string> kept_;
};

// The puts of the test double, as the driver saw them.
inline std::vector<_cmsg> puts() {
  std::vector<_cmsg> all;
  for (unsigned i = 0; i < capi_standin_put_count(); ++i) all.push_back(*capi_standin_put(i));
  return all;
}

inline bool isPair(const _cmsg& m, uint8_t command, uint8_t subcommand) {
  return m.Command == command && m.Subcommand == subcommand;
}

// The puts since index from of that pair.
inline std::vector<_cmsg> putsOf(uint8_t command, uint8_t subcommand, size_t from = 0) {
  std::vector<_cmsg> found;
  const auto all = puts();
  for (size_t i = from; i < all.size(); ++i) {
    if (isPair(all[i], command, subcommand)) found.push_back(all[i]);
  }
  return found;
}

inline std::string structText(const _cstruct s) {
  const auto content = CapiStructContent(s);
  return std::string(content.begin(), content.end());
}

// Binds the test double with a clean script and a frozen tick; unbinds at the end.
class CapiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUANDEL_CAPI_LIB", CAPI_STANDIN_PATH, 1);
    ::setenv("QUILLANE_NS", ("quandel-test-" + std::to_string(::getpid()) + "/").c_str(), 1);
    capi_standin_reset();
    capi_standin_set_global_options(0x8);  // DTMF
    CapiUnbind();
    ASSERT_TRUE(CapiBind()) << CapiBindError();
  }
  void TearDown() override { CapiUnbind(); }

  static void queueConnectInd(uint32_t plci, uint16_t cip, const std::string& called, const std::string& calling,
                              uint16_t number = 0x40) {
    Structs s;
    _cmsg m = blankMessage(CAPI_CONNECT, CAPI_IND, plci, number);
    m.CIPValue = cip;
    if (!called.empty()) m.CalledPartyNumber = s.add("\x81" + called);
    if (!calling.empty()) m.CallingPartyNumber = s.add(std::string("\x21\x80", 2) + calling);
    capi_standin_queue(&m);
  }
  static void queue(uint8_t command, uint8_t subcommand, uint32_t address) {
    const _cmsg m = blankMessage(command, subcommand, address, 0x41);
    capi_standin_queue(&m);
  }
  static void queueDisconnectInd(uint32_t plci, uint16_t reason) {
    _cmsg m = blankMessage(CAPI_DISCONNECT, CAPI_IND, plci, 0x42);
    m.Reason = reason;
    capi_standin_queue(&m);
  }
  static void queueDisconnectB3Ind(uint32_t ncci, uint16_t reason) {
    _cmsg m = blankMessage(CAPI_DISCONNECT_B3, CAPI_IND, ncci, 0x43);
    m.Reason_B3 = reason;
    capi_standin_queue(&m);
  }

  platform::FakeTickSource ticks_{100000};
};

}  // namespace quandel::testing
