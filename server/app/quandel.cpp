#include "quandel.h"

namespace kestrova {
namespace {

// Dispatch ids of the control's members and events.
constexpr int32_t kDispidEnabled = -514;
constexpr int32_t kDispidListenServices = 1;
constexpr int32_t kDispidRemovePredial = 2;
constexpr int32_t kDispidCallerNumber = 3;
constexpr int32_t kDispidCalledNumber = 4;
constexpr int32_t kDispidCallerService = 5;
constexpr int32_t kDispidIsInstalled = 6;
constexpr int32_t kDispidConnect = 7;
constexpr int32_t kDispidAboutBox = -552;
constexpr int32_t kDispidIncommingCall = 1;

const platform::Guid kEventsId = platform::guidFromString("{682555A2-7E13-11D0-87BB-444553540000}");

bool isdnControlPresent = false;

}  // namespace

const platform::Guid CQuandel::kClassId = platform::guidFromString("{682555A3-7E13-11D0-87BB-444553540000}");

CQuandel::CQuandel(QWidget* parent, std::function<void()> onIncommingCall) : ControlWindow(parent) {
  setObjectName(QStringLiteral("1035"));
  setWindowTitle(QStringLiteral("ISDN"));
  hide();
  SetEventHandler(kEventsId, [handler = std::move(onIncommingCall)](int32_t dispid, std::span<const platform::Variant>) {
    if (dispid == kDispidIncommingCall && handler) handler();
  });
}

bool CQuandel::Create() {
  platform::ControlWindowOptions options;
  options.name = "ISDN";
  options.visible = false;
  options.id = kControlId;
  return CreateControl(kClassId, options);
}

bool CQuandel::GetEnabled() { return GetProperty(kDispidEnabled).boolValue(); }
void CQuandel::SetEnabled(bool enabled) { SetProperty(kDispidEnabled, platform::Variant(enabled)); }
int32_t CQuandel::GetListenServices() { return GetProperty(kDispidListenServices).intValue(); }
void CQuandel::SetListenServices(int32_t services) { SetProperty(kDispidListenServices, platform::Variant(services)); }
std::string CQuandel::GetRemovePredial() { return GetProperty(kDispidRemovePredial).toText(); }
void CQuandel::SetRemovePredial(const std::string& prefix) { SetProperty(kDispidRemovePredial, platform::Variant(prefix)); }
std::string CQuandel::GetCallerNumber() { return GetProperty(kDispidCallerNumber).toText(); }
std::string CQuandel::GetCalledNumber() { return GetProperty(kDispidCalledNumber).toText(); }
int32_t CQuandel::GetCallerService() { return GetProperty(kDispidCallerService).intValue(); }
bool CQuandel::GetIsInstalled() { return GetProperty(kDispidIsInstalled).boolValue(); }

int32_t CQuandel::Connect(const std::string& localNumber, const std::string& connectTo) {
  const platform::Variant args[] = {platform::Variant(localNumber), platform::Variant(connectTo)};
  return InvokeHelper(kDispidConnect, args).intValue();
}

void CQuandel::AboutBox() { InvokeHelper(kDispidAboutBox); }

std::string IsdnCallText(const std::string& callerNumber, const std::string& calledNumber) {
  return callerNumber + "-" + calledNumber;
}

bool IsdnControlPresent() { return isdnControlPresent; }
void SetIsdnControlPresent(bool present) { isdnControlPresent = present; }

}  // namespace kestrova
