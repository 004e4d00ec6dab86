#include "isdnctl/quandel_ctrl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/registry.h"
#include "platform/self_registration.h"
#include "platform/ui/message_box.h"
#include "quandel_fixture.h"

namespace quandel {
namespace {

using platform::S_OK;
using platform::Variant;
using testing::ControlFixture;
using testing::putsOf;
using testing::structText;

using ControlTest = ControlFixture;

TEST_F(ControlTest, ListensInUserModeAndReportsACallOnce) {
  CQuandelCtrl& control = place();
  EXPECT_TRUE(control.IsOpened());
  EXPECT_TRUE(control.TimerRunning());
  tick(2);  // LISTEN_REQ and its confirmation
  // Exactly one LISTEN_REQ, sent once the control is placed.
  ASSERT_EQ(1u, putsOf(CAPI_LISTEN, CAPI_REQ).size());

  // With prefix "0" the caller "0049301234" is reported as "049301234".
  ASSERT_EQ(S_OK, platform::putProperty(control, DISPID_RemovePredial, Variant("0")));
  queueConnectInd(0x101, 1, "21", "0049301234");
  std::string seenInEvent;
  // Reading the numbers inside the event checks that they are stored before the event fires.
  sink_->onEvent = [&](int32_t dispid) {
    EXPECT_EQ(DISPID_IncommingCall, dispid);
    seenInEvent = get(DISPID_CallerNumber).text() + "-" + get(DISPID_CalledNumber).text();
  };
  tick(10);
  EXPECT_EQ(1, sink_->count);
  EXPECT_EQ("049301234-21", seenInEvent);
  EXPECT_EQ(Variant(1), get(DISPID_CallerService));
  EXPECT_EQ("049301234", control.WindowText());
  // The call is reported on the first of the ten ticks and the nine that follow each count down
  // once.
  EXPECT_EQ(kCallerDisplayTicks - 9, control.Countdown());
  // The call carried a called number: it is ignored, not answered.
  const auto responses = putsOf(CAPI_CONNECT, CAPI_RESP);
  ASSERT_EQ(1u, responses.size());
  EXPECT_EQ(1, responses[0].Reject);

  // After kCallerDisplayTicks - 10 more ticks the countdown stands at 1; the next tick clears the
  // text.
  tick(kCallerDisplayTicks - 10);
  EXPECT_EQ("049301234", control.WindowText());
  tick();
  EXPECT_EQ("", control.WindowText());
}

TEST_F(ControlTest, PrefixIsRemovedOnlyWhereItStandsAndDisabledControlFiresNothing) {
  struct Case {
    const char* removePredial;
    bool enabled;
    const char* caller;
    int events;
  };
  // A longer prefix than the number is not removed, and a disabled control still shows the number
  // but fires nothing.
  const Case cases[] = {
      {"0", true, "049301234", 1},
      {"1", true, "0049301234", 1},
      {"", true, "0049301234", 1},
      {"00493012345", true, "0049301234", 1},  // longer than the number
      {"0", false, "049301234", 0},
  };
  uint32_t plci = 0x101;
  for (const Case& c : cases) {
    capi_standin_reset();
    CQuandelCtrl& control = place();
    control.SetRemovePredial(c.removePredial);
    control.SetEnabled(c.enabled);
    tick(2);
    queueConnectInd(plci++, 4, "21", "0049301234");
    tick(3);
    EXPECT_EQ(c.events, sink_->count) << c.removePredial;
    EXPECT_EQ(c.caller, get(DISPID_CallerNumber).text()) << c.removePredial;
    EXPECT_EQ(Variant(4), get(DISPID_CallerService));
    EXPECT_EQ(c.caller, control.WindowText());
  }
}

TEST_F(ControlTest, OtherEventsAreDroppedWithoutCostingACallItsTick) {
  CQuandelCtrl& control = place();
  tick(2);
  // Neither 'H' nor '5' is a call, so one tick drops both, and the window keeps the text it was
  // placed with.
  control.Connection().AddEvent('H');
  control.Connection().AddEvent('5');
  tick();
  EXPECT_EQ(0, control.Connection().EventCount());
  EXPECT_EQ(0, sink_->count);
  EXPECT_EQ("ISDN", control.WindowText());

  // An event ahead of a call does not delay it: the call is reported in the same tick.
  control.Connection().AddEvent('H');
  queueConnectInd(0x101, 1, "21", "0301234");
  tick();
  EXPECT_EQ(1, sink_->count);
  EXPECT_EQ("0301234", control.WindowText());
}

// The container reads the numbers inside each event; every call is reported once, one per tick,
// oldest first, with the numbers it came with.
class CallsCloseTogether : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    place();
    tick(2);
    sink_->onEvent = [this](int32_t) {
      reports.push_back(get(DISPID_CallerNumber).text() + "-" + get(DISPID_CalledNumber).text() + "/" +
                        std::to_string(get(DISPID_CallerService).intValue()));
    };
  }
  std::vector<std::string> reports;
};

TEST_F(CallsCloseTogether, ThreeCallsInOneDeliveryAreReportedOnePerTick) {
  queueConnectInd(0x101, 1, "21", "111");
  queueConnectInd(0x201, 16, "22", "222");
  queueConnectInd(0x301, 4, "23", "333");
  tick();
  // Three calls delivered together give one report per tick, oldest first.
  EXPECT_EQ(reports, (std::vector<std::string>{"111-21/1"}));
  tick(5);
  EXPECT_EQ(reports, (std::vector<std::string>{"111-21/1", "222-22/16", "333-23/4"}));
  // Every call was answered, one CONNECT_RESP each.
  EXPECT_EQ(3u, putsOf(CAPI_CONNECT, CAPI_RESP).size());
  EXPECT_EQ("333", control_->WindowText());
}

TEST_F(CallsCloseTogether, CallsReleasedAtOnceAreEachReportedInTheirOwnTick) {
  std::vector<std::string> expected;
  uint32_t plci = 0x101;
  for (int caller = 1001; caller <= 1006; ++caller) {
    queueConnectInd(plci, 1, "21", std::to_string(caller));
    // Each call is released at once, yet it is still reported in its own tick with its own
    // numbers.
    queueDisconnectInd(plci, 0x3490);
    plci += 0x100;
    tick();
    expected.push_back(std::to_string(caller) + "-21/1");
  }
  EXPECT_EQ(reports, expected);
}

TEST_F(CallsCloseTogether, ABacklogIsReportedInOrderOnePerTick) {
  // 40 calls at 0.1 s, two or three per tick: the reports go on after the last call came.
  std::vector<std::string> expected;
  uint32_t plci = 0x101;
  for (int i = 0; i < 40; ++i) {
    const std::string caller = std::to_string(5000 + i), called = std::to_string(2100 + i);
    queueConnectInd(plci, 1, called, caller);
    queueDisconnectInd(plci, 0x3490);
    plci += 0x100;
    expected.push_back(caller + "-" + called + "/1");
    // Two ticks per five calls make 16 ticks for 40 calls, hence 16 reports by the end of the
    // loop.
    if (i % 5 == 4) tick(2);  // five calls in two ticks
  }
  EXPECT_EQ(16u, reports.size());
  // Thirty more ticks report the remaining 24 in order.
  tick(30);
  EXPECT_EQ(reports, expected);
}

TEST_F(ControlTest, DesignModeNeitherOpensNorListens) {
  CQuandelCtrl& control = place(false);
  EXPECT_FALSE(control.IsOpened());
  EXPECT_FALSE(control.TimerRunning());
  queueConnectInd(0x101, 1, "", "0301234");
  tick(3);
  EXPECT_EQ(0u, capi_standin_registered());
  EXPECT_EQ(0, sink_->count);
}

TEST_F(ControlTest, FailedRegistrationIsTriedAgainAtTheNextNeed) {
  // With the driver not installed, placing the control cannot open it.
  capi_standin_set_installed(0);
  CQuandelCtrl& control = place();
  EXPECT_FALSE(control.IsOpened());
  EXPECT_EQ(Variant(false), get(DISPID_IsInstalled));
  capi_standin_set_installed(1);
  EXPECT_EQ(Variant(true), get(DISPID_IsInstalled));
  // ConnectTimeout opens first; the call then fails at once.
  capi_standin_set_confirm_info(CAPI_CONNECT, 0x2003);
  const Variant args[] = {Variant("123"), Variant("456"), Variant(5)};
  Variant result;
  ASSERT_EQ(S_OK, platform::invokeMember(control, DISPID_ConnectTimeout, platform::DISPATCH_METHOD, args, result));
  EXPECT_TRUE(control.IsOpened());
  EXPECT_EQ(1u, capi_standin_registered());
  // The refused CONNECT makes the first call fail.
  EXPECT_EQ(kConnectFirstCallFailed + kEndFailure, result.intValue());  // the refused call
}

TEST_F(ControlTest, EveryMemberThroughDispatchWithItsDefaults) {
  CQuandelCtrl& control = place();
  struct Read {
    int32_t dispid;
    Variant expected;
  };
  const Read defaults[] = {
      {DISPID_Enabled, Variant(true)},      {DISPID_ListenServices, Variant(1)}, {DISPID_RemovePredial, Variant("")},
      {DISPID_CallerNumber, Variant("")},   {DISPID_CalledNumber, Variant("")}, {DISPID_CallerService, Variant(0)},
      {DISPID_IsInstalled, Variant(true)},
  };
  // Every property read through dispatch has the control's default.
  for (const Read& r : defaults) EXPECT_EQ(r.expected, get(r.dispid)) << r.dispid;

  // Written values read back as given; the mask 0x104 is stored as is.
  const Read writes[] = {{DISPID_Enabled, Variant(false)},
                         {DISPID_ListenServices, Variant(0x104)},
                         {DISPID_RemovePredial, Variant("00")}};
  for (const Read& w : writes) {
    ASSERT_EQ(S_OK, platform::putProperty(control, w.dispid, w.expected)) << w.dispid;
    EXPECT_EQ(w.expected, get(w.dispid)) << w.dispid;
  }
  // Read-only properties refuse to be set.
  for (const int32_t readOnly : {DISPID_CallerNumber, DISPID_CalledNumber, DISPID_CallerService, DISPID_IsInstalled})
    EXPECT_EQ(platform::CTL_E_SETNOTSUPPORTED, platform::putProperty(control, readOnly, Variant("1"))) << readOnly;
  // Text that cannot become an integer is a type mismatch.
  EXPECT_EQ(platform::DISP_E_TYPEMISMATCH, platform::putProperty(control, DISPID_ListenServices, Variant("all")));

  // The methods: a first call that the network releases ends with 10000 + its end code.
  onSleep = [] {
    if (putsOf(CAPI_CONNECT, CAPI_REQ).size() == 1 && capi_standin_pending() == 0 &&
        putsOf(CAPI_DISCONNECT, CAPI_RESP).empty())
      queueDisconnectInd(0x100 | 1, 0x3491);
  };
  const Variant two[] = {Variant("21"), Variant("0301234")};
  Variant result;
  ASSERT_EQ(S_OK, platform::invokeMember(control, DISPID_Connect, platform::DISPATCH_METHOD, two, result));
  EXPECT_EQ(Variant(kConnectFirstCallFailed + 3), result);
  // The dialled number is compared after its leading byte.
  EXPECT_EQ("21", structText(putsOf(CAPI_CONNECT, CAPI_REQ)[0].CalledPartyNumber).substr(1));
  // Two arguments to a three argument method are a bad count.
  EXPECT_EQ(platform::DISP_E_BADPARAMCOUNT,
            platform::invokeMember(control, DISPID_ConnectTimeout, platform::DISPATCH_METHOD, two, result));

  // Message boxes are recorded instead of shown, so the About box can be checked.
  platform::ui::ScriptedAnswers answers;
  EXPECT_EQ(S_OK, platform::invokeMember(control, DISPID_AboutBox, platform::DISPATCH_METHOD, {}, result));
  ASSERT_EQ(1u, answers.shown().size());
  EXPECT_NE(std::string::npos, answers.shown()[0].text.find("Quandel"));
  EXPECT_EQ(Variant(), result);

  int32_t dispid = 0;
  // Names resolve to ids through the dispatch map.
  EXPECT_EQ(S_OK, control.dispatchMap().idOfName("IsInstalled", dispid));
  EXPECT_EQ(DISPID_IsInstalled, dispid);
}

// The network as ConnectTimeout meets it while it sleeps: the first call comes up, is held when
// the second is dialled, and both are released once the transfer is asked for.
TEST_F(ControlTest, ConnectTimeoutTransfersTheFirstCallToTheSecond) {
  CQuandelCtrl& control = place();
  tick(2);
  int stage = 0;
  // Hold, then the explicit call transfer: both supplementary services (selector 3).
  const auto transferAsked = [] {
    // Counts FACILITY_REQ messages on selector 3; hold and transfer make two.
    int services = 0;
    for (const auto& m : putsOf(CAPI_FACILITY, CAPI_REQ)) services += m.FacilitySelector == 3;
    return services >= 2;
  };
  // Each stage waits for the control's next request: the first call becomes active, its B3 link
  // comes up, the B3 disconnect is answered together with a FACILITY_IND on selector 3, and once
  // the second call is dialled and both services are asked for, both calls are released.
  onSleep = [&] {
    const auto& session = control.Connection().Session();
    if (stage == 0 && session.CurrentPlci() == 0x101) {
      queue(CAPI_CONNECT_ACTIVE, CAPI_IND, 0x101);
      ++stage;
    } else if (stage == 1 && !putsOf(CAPI_CONNECT_B3, CAPI_REQ).empty()) {
      queue(CAPI_CONNECT_B3_ACTIVE, CAPI_IND, 0x10101);
      ++stage;
    } else if (stage == 2 && !putsOf(CAPI_DISCONNECT_B3, CAPI_REQ).empty()) {
      queueDisconnectB3Ind(0x10101, 0);
      testing::Structs s;
      _cmsg held = testing::blankMessage(CAPI_FACILITY, CAPI_IND, 0x101, 0x80);
      held.FacilitySelector = 3;
      held.FacilityIndicationParameter = s.add(std::string("\x02\0\x02\0\0", 5));
      capi_standin_queue(&held);
      ++stage;
    } else if (stage == 3 && putsOf(CAPI_CONNECT, CAPI_REQ).size() == 2 && transferAsked()) {
      queueDisconnectInd(0x101, 0x3490);
      queueDisconnectInd(0x201, 0x3490);
      ++stage;
    }
  };
  // A timeout of 0, a result of 0 for the transfer, and all four stages passed.
  EXPECT_EQ(0, control.ConnectTimeout("0301234", "0409999", 0));
  EXPECT_EQ(4, stage);
  const auto dialled = putsOf(CAPI_CONNECT, CAPI_REQ);
  ASSERT_EQ(2u, dialled.size());
  // The second number is dialled behind a leading 0x80 byte.
  EXPECT_EQ("\x80" "0409999", structText(dialled[1].CalledPartyNumber));
}

TEST_F(ControlTest, OnlyListenServicesIsPersisted) {
  CQuandelCtrl& control = place();
  EXPECT_FALSE(control.IsDirty());
  control.SetListenServices(0x60000);
  control.SetRemovePredial("0");
  EXPECT_TRUE(control.IsDirty());
  platform::MemoryPropertyBag bag;
  ASSERT_EQ(S_OK, control.Save(bag, true));
  EXPECT_FALSE(control.IsDirty());
  // Only the version and ListenServices are saved, so RemovePredial is not among the values.
  ASSERT_EQ(2u, bag.values().size());
  Variant value;
  ASSERT_EQ(S_OK, bag.Read("ListenServices", value));
  EXPECT_EQ(Variant(0x60000), value);
  ASSERT_EQ(S_OK, bag.Read("_Version", value));
  EXPECT_EQ(Variant(0x10000), value);

  CQuandelCtrl other;
  ASSERT_EQ(S_OK, other.Load(bag));
  EXPECT_EQ(0x60000, other.GetListenServices());
  // A loaded control has RemovePredial at its default, since it is never saved.
  EXPECT_EQ("", other.GetRemovePredial());
  platform::MemoryPropertyBag empty;
  ASSERT_EQ(S_OK, other.Load(empty));
  // A bag without ListenServices gives 1.
  EXPECT_EQ(1, other.GetListenServices());
  platform::Guid page;
  EXPECT_EQ(S_OK, other.MapPropertyToPage(DISPID_ListenServices, page));
  EXPECT_EQ(CLSID_QuandelPropPage, page);
  EXPECT_EQ(platform::E_NOTIMPL, other.MapPropertyToPage(DISPID_RemovePredial, page));
}

// The module registers itself and its entries vanish again; the class is then unknown.
TEST_F(ControlTest, ModuleRegistersAndUnregistersItself) {
  using platform::registryKeyExists;
  using platform::registryGetValue;
  const std::string root = std::string(platform::kClassesRoot) + "\\";
  const std::string control = root + "CLSID\\" + CLSID_Quandel.toString();
  const std::string page = root + "CLSID\\" + CLSID_QuandelPropPage.toString();
  const std::string lib = root + "TypeLib\\" + LIBID_QUANDELLib.toString();
  const std::string keys[] = {control, page, lib, root + kQuandelProgId, root + kQuandelPropPageProgId,
                              root + "Interface\\" + DIID__DQuandel.toString(),
                              root + "Interface\\" + DIID__DQuandelEvents.toString()};

  // Registers through the built module file, then checks each key it must have made.
  ASSERT_EQ(S_OK, platform::registerServer(QUANDEL_MODULE_PATH));
  for (const auto& key : keys) EXPECT_TRUE(registryKeyExists(key)) << key;
  EXPECT_EQ("Quandel", registryGetValue(control).value_or(""));
  EXPECT_EQ("Quandel Properties", registryGetValue(page).value_or(""));
  EXPECT_EQ(QUANDEL_MODULE_PATH, registryGetValue(control + "\\InprocServer32").value_or(""));
  EXPECT_EQ("Apartment", registryGetValue(control + "\\InprocServer32", "ThreadingModel").value_or(""));
  EXPECT_EQ("131473", registryGetValue(control + "\\MiscStatus\\1").value_or(""));
  EXPECT_EQ("Quillane Quandel", registryGetValue(lib + "\\1.0").value_or(""));
  EXPECT_TRUE(registryKeyExists(control + "\\Insertable"));

  std::unique_ptr<platform::ComObject> object;
  ASSERT_EQ(S_OK, platform::createInstance(kQuandelProgId, platform::CLSCTX_ALL, object));
  Variant value;
  EXPECT_EQ(S_OK, platform::getProperty(*object, DISPID_ListenServices, value));
  EXPECT_EQ(Variant(1), value);
  object.reset();

  ASSERT_EQ(S_OK, platform::unregisterServer(QUANDEL_MODULE_PATH));
  for (const auto& key : keys) EXPECT_FALSE(registryKeyExists(key)) << key;
  // After unregistering, creating the control fails with the class not registered code.
  EXPECT_EQ(platform::hresult(0x80040154), platform::createInstance(CLSID_Quandel, platform::CLSCTX_ALL, object));

  // A registry that cannot be written: the type library is the first step to fail.
  std::ofstream(folder_ / "plain-file") << "x";
  ::setenv("QUILLANE_REGISTRY", (folder_ / "plain-file" / "registry.cfg").c_str(), 1);
  // The registry file sits below a plain file, so it cannot be written, and the type library,
  // which DllRegisterServer registers first, fails.
  EXPECT_EQ(platform::SELFREG_E_TYPELIB, platform::registerServer(QUANDEL_MODULE_PATH));
}

}  // namespace
}  // namespace quandel
