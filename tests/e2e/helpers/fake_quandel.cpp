// A stand-in for the ISDN control, registered under its class id, for the scenario in which
// reading a property of the control fails. It fires IncommingCall whenever the file named by
// $FAKE_QUANDEL_TRIGGER appears (looked at every 100 ms): with "ok" in it the numbers read as
// 111 and 21, with "fail" reading CallerNumber fails. $FAKE_QUANDEL_JOURNAL receives a line per
// event fired and per property read.
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/connection_point.h"
#include "platform/dispatch.h"
#include "platform/dynlib.h"
#include "platform/ole_control.h"
#include "platform/self_registration.h"

// Exported functions keep C names and default visibility, so the loader can find them by name.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace platform;

const Guid kControlClass = guidFromString("{682555A3-7E13-11D0-87BB-444553540000}");
const Guid kEvents = guidFromString("{682555A2-7E13-11D0-87BB-444553540000}");

// The file is opened, appended and closed for each line, so every line is flushed when the call
// returns; without FAKE_QUANDEL_JOURNAL nothing is written.
void journal(const std::string& line) {
  const char* path = std::getenv("FAKE_QUANDEL_JOURNAL");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

class FakeControl;

// A widget whose timer, every 100 ms, polls the trigger file on behalf of its control.
class TriggerWindow final : public QWidget {
 public:
  TriggerWindow(FakeControl& control, QWidget* parent) : QWidget(parent), control_(control) { startTimer(100); }

 protected:
  void timerEvent(QTimerEvent*) override;

 private:
  FakeControl& control_;
};

class FakeControl final : public ComObject, public Dispatch, public OleControl, public ConnectionPointContainer {
 public:
  HRESULT QueryInterface(const Guid& iid) override { return customInterface(iid) ? S_OK : E_NOINTERFACE; }
  // Every call is treated as a method or property read, so the property-put branch of InvokeMember
  // is reached only by direct callers.
  HRESULT Invoke(int32_t dispid, std::span<const Variant> args, Variant& result) override {
    return InvokeMember(dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, result);
  }
  void* customInterface(const Guid& iid) override {
    if (iid == IID_IDispatch) return static_cast<Dispatch*>(this);
    if (iid == IID_IOleObject) return static_cast<OleControl*>(this);
    if (iid == IID_IConnectionPointContainer) return static_cast<ConnectionPointContainer*>(this);
    return nullptr;
  }
  HRESULT InvokeMember(int32_t dispid, uint16_t flags, std::span<const Variant>, Variant& result) override {
    if (flags & DISPATCH_PROPERTYPUT) {
      journal("put " + std::to_string(dispid));
      return S_OK;
    }
    // Only dispid 3 fails, and only after a trigger whose file held "fail"; other reads give "111"
    // for dispid 3 and "21" for any other dispid.
    const bool fail = dispid == 3 && mode_ == "fail";
    journal("get " + std::to_string(dispid) + (fail ? " failed" : ""));
    if (fail) return DISP_E_EXCEPTION;
    result = dispid == 3 ? Variant("111") : Variant("21");
    return S_OK;
  }
  HRESULT SetClientSite(ControlSite* site) override {
    site_ = site;
    return S_OK;
  }
  HRESULT CreateControlWindow(const ControlWindowOptions&) override {
    // The window takes the site's window as parent when a client site was set; it stays hidden
    // because it only carries the timer.
    window_ = new TriggerWindow(*this, site_ ? static_cast<QWidget*>(site_->ParentWindow()) : nullptr);
    window_->hide();
    return S_OK;
  }
  WindowHandle ControlWindow() override { return window_.data(); }
  // The QPointer turns null once the widget is deleted, so a second Close, or one after the parent
  // deleted the widget, deletes nothing.
  HRESULT Close() override {
    delete window_.data();
    return S_OK;
  }
  ~FakeControl() override { Close(); }
  HRESULT FindConnectionPoint(const Guid& iid, ConnectionPoint*& point) override {
    point = iid == kEvents ? &events_ : nullptr;
    return point ? S_OK : CONNECT_E_NOCONNECTION;
  }

  // mode_ is set before firing, so properties read by sinks during the event already see the new
  // mode.
  void trigger(const std::string& mode) {
    mode_ = mode;
    journal("fired " + mode);
    // The lambda calls dispid 1 with no arguments on a sink and drops its result.
    events_.fire<ComObject>([](ComObject& sink) {
      Variant ignored;
      sink.Invoke(1, {}, ignored);
    });
  }

 private:
  ControlSite* site_ = nullptr;
  QPointer<QWidget> window_;
  ConnectionPoint events_{kEvents};
  std::string mode_;
};

void TriggerWindow::timerEvent(QTimerEvent*) {
  const char* path = std::getenv("FAKE_QUANDEL_TRIGGER");
  if (path == nullptr) return;
  std::ifstream in(path);
  if (!in) return;
  std::string mode;
  in >> mode;
  in.close();
  // Removing the file makes one appearance fire one event; a file with no word fires with an empty
  // mode.
  std::remove(path);
  control_.trigger(mode);
}

// Declared here and defined after QuillaneComCreateObject, because it takes that function's
// address.
ClassRegistration registration();

}  // namespace

FAKE_EXPORT HRESULT QuillaneComCreateObject(const Guid& clsid, std::unique_ptr<ComObject>& object) {
  // Any other class id is refused as not registered.
  if (clsid != kControlClass) return REGDB_E_CLASSNOTREG;
  object = std::make_unique<FakeControl>();
  return S_OK;
}

namespace {
ClassRegistration registration() {
  ClassRegistration entry;
  entry.clsid = kControlClass;
  entry.typeName = "Quandel (stand-in)";
  // The module path is found from the address of a function inside this library.
  entry.modulePath = modulePathOf(reinterpret_cast<const void*>(&QuillaneComCreateObject));
  entry.control = true;
  return entry;
}
}  // namespace

// Both entry points return SELFREG_E_CLASS when the registry change fails.
FAKE_EXPORT HRESULT DllRegisterServer() { return registerClass(registration()) ? S_OK : SELFREG_E_CLASS; }
FAKE_EXPORT HRESULT DllUnregisterServer() { return unregisterClass(registration()) ? S_OK : SELFREG_E_CLASS; }
