/*
 * Wraps a hidden control window that hosts the ISDN control created from kClassId. Each property
 * accessor reads or writes one dispatch id through GetProperty and SetProperty. Connect and
 * AboutBox invoke methods on the control. Of the control's events, only the incoming call event
 * reaches the handler given to the constructor. A separate file-level flag records whether the
 * control is present.
 */
#include "quandel.h"

#include "isdnctl/quandel_ids.h"

namespace kestrova {
namespace {

using namespace quandel;

// Starts false and changes only through SetIsdnControlPresent.
bool isdnControlPresent = false;

}  // namespace

const platform::Guid CQuandel::kClassId = CLSID_Quandel;

CQuandel::CQuandel(QWidget* parent, std::function<void()> onIncommingCall) : ControlWindow(parent) {
  setObjectName(QStringLiteral("1035"));
  setWindowTitle(QStringLiteral("ISDN"));
  hide();
  // The handler is moved into the event callback. Other dispatch ids and all event arguments are
  // ignored, and an empty handler does nothing.
  SetEventHandler(DIID__DQuandelEvents, [handler = std::move(onIncommingCall)](int32_t dispid, std::span<const platform::Variant>) {
    if (dispid == DISPID_IncommingCall && handler) handler();
  });
}

// The control is created invisible, with the name "ISDN" and id kControlId; the result tells
// whether creation succeeded.
bool CQuandel::Create() {
  platform::ControlWindowOptions options;
  options.name = "ISDN";
  options.visible = false;
  options.id = kControlId;
  return CreateControl(kClassId, options);
}

bool CQuandel::GetEnabled() { return GetProperty(DISPID_Enabled).boolValue(); }
void CQuandel::SetEnabled(bool enabled) { SetProperty(DISPID_Enabled, platform::Variant(enabled)); }
int32_t CQuandel::GetListenServices() { return GetProperty(DISPID_ListenServices).intValue(); }
void CQuandel::SetListenServices(int32_t services) { SetProperty(DISPID_ListenServices, platform::Variant(services)); }
std::string CQuandel::GetRemovePredial() { return GetProperty(DISPID_RemovePredial).toText(); }
void CQuandel::SetRemovePredial(const std::string& prefix) { SetProperty(DISPID_RemovePredial, platform::Variant(prefix)); }
std::string CQuandel::GetCallerNumber() { return GetProperty(DISPID_CallerNumber).toText(); }
std::string CQuandel::GetCalledNumber() { return GetProperty(DISPID_CalledNumber).toText(); }
int32_t CQuandel::GetCallerService() { return GetProperty(DISPID_CallerService).intValue(); }
bool CQuandel::GetIsInstalled() { return GetProperty(DISPID_IsInstalled).boolValue(); }

// The arguments go to the control in this order: the local number first, then the number to
// connect to.
int32_t CQuandel::Connect(const std::string& localNumber, const std::string& connectTo) {
  const platform::Variant args[] = {platform::Variant(localNumber), platform::Variant(connectTo)};
  return InvokeHelper(DISPID_Connect, args).intValue();
}

void CQuandel::AboutBox() { InvokeHelper(DISPID_AboutBox); }

// Example: "123" and "456" give "123-456"; two empty numbers give "-".
std::string IsdnCallText(const std::string& callerNumber, const std::string& calledNumber) {
  return callerNumber + "-" + calledNumber;
}

bool IsdnControlPresent() { return isdnControlPresent; }
void SetIsdnControlPresent(bool present) { isdnControlPresent = present; }

}  // namespace kestrova
