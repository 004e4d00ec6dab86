/*
 * Hosts one control inside a widget. CreateControl makes it by class id and keeps it only if it
 * answers IOleObject. It then sets this window as the control's client site, advises the sink on
 * its connection point if SetEventHandler came first, and asks it for its window. DestroyControl
 * undoes these steps in reverse order. The dispatch wrappers go through requireControl and turn a
 * failed HRESULT into a ComError that names the dispid.
 */
#include "platform/ui/control_window.h"

#include "platform/connection_point.h"
#include "platform/dispatch.h"

namespace platform::ui {

// The container's sink for a control's events: a dispatch interface whose members are the
// events, handed to the handler on the window thread.
class ControlWindow::EventSink final : public ComObject {
 public:
  EventSink(const Guid& iid, EventHandler handler) : iid_(iid), handler_(std::move(handler)) {}
  HRESULT QueryInterface(const Guid& iid) override {
    // Besides the events interface, the sink claims IDispatch and IUnknown; every other interface
    // is refused.
    return iid == iid_ || iid == IID_IDispatch || iid == IID_IUnknown ? S_OK : E_NOINTERFACE;
  }
  HRESULT Invoke(int32_t dispid, std::span<const Variant> args, Variant& result) override {
    // The result is cleared first, so an event always returns an empty variant, even when no
    // handler is set or it throws.
    result = Variant();
    // A failed dispatch call inside the handler ends the handler, not the control's event.
    try {
      if (handler_) handler_(dispid, args);
    } catch (const ComError& error) {
      // The handler's ComError becomes the HRESULT returned to the control; other exceptions are
      // not caught here.
      return error.Error();
    }
    return S_OK;
  }
  // An events interface is a dispatch interface: its vtable side is the object itself.
  void* customInterface(const Guid& iid) override { return iid == iid_ ? static_cast<ComObject*>(this) : nullptr; }

 private:
  Guid iid_;
  EventHandler handler_;
};

ControlWindow::ControlWindow(QWidget* parent) : QWidget(parent) {}

ControlWindow::~ControlWindow() { DestroyControl(); }

void ControlWindow::SetEventHandler(const Guid& eventsIid, EventHandler handler) {
  eventsIid_ = eventsIid;
  // The sink is advised only inside CreateControl, so it must be set before that call.
  sink_ = std::make_shared<EventSink>(eventsIid, std::move(handler));
}

bool ControlWindow::CreateControl(const Guid& clsid, const ControlWindowOptions& options) {
  // Any previous control is closed first, so the window hosts at most one.
  DestroyControl();
  std::unique_ptr<ComObject> object;
  // Each failing step below stores its result here, so CreationResult tells why the last creation
  // gave false.
  creationResult_ = createInstance(clsid, CLSCTX_INPROC_SERVER, object);
  if (failed(creationResult_)) return false;
  auto* ole = static_cast<OleControl*>(object->customInterface(IID_IOleObject));
  // An object without IOleObject is no control: it is released when object leaves scope, and
  // E_NOINTERFACE is recorded.
  if (ole == nullptr) {
    creationResult_ = E_NOINTERFACE;
    return false;
  }
  control_ = std::move(object);
  // The site is set before the control's window is created, so GetAmbientProperty and ParentWindow
  // can already answer.
  ole->SetClientSite(this);
  if (sink_) {
    // Without a connection point container no advise happens; cookie_ stays 0 and DestroyControl
    // skips the unadvise.
    if (auto* container = static_cast<ConnectionPointContainer*>(control_->customInterface(IID_IConnectionPointContainer)))
      connectionAdvise(*container, eventsIid_, sink_, cookie_);
  }
  creationResult_ = ole->CreateControlWindow(options);
  // On failure the advised control is torn down again, so nothing is kept.
  if (failed(creationResult_)) {
    DestroyControl();
    return false;
  }
  return true;
}

void ControlWindow::DestroyControl() {
  if (!control_) return;
  // The unadvise runs while control_ still holds the object, before Close and the release.
  if (cookie_ != 0) {
    if (auto* container = static_cast<ConnectionPointContainer*>(control_->customInterface(IID_IConnectionPointContainer)))
      connectionUnadvise(*container, eventsIid_, cookie_);
    cookie_ = 0;
  }
  if (auto* ole = static_cast<OleControl*>(control_->customInterface(IID_IOleObject))) ole->Close();
  control_.reset();
}

HRESULT ControlWindow::GetAmbientProperty(int32_t dispid, Variant& value) {
  // Only the user-mode ambient is answered, always true; every other dispid is reported as
  // missing.
  if (dispid == DISPID_AMBIENT_USERMODE) {
    value = Variant(true);
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

ComObject& ControlWindow::requireControl() {
  if (!control_) throw ComError(E_UNEXPECTED, "no control");
  return *control_;
}

Variant ControlWindow::GetProperty(int32_t dispid) {
  Variant value;
  // The ComError message names the dispid, e.g. "property 5" for dispid 5.
  throwIfFailed(getProperty(requireControl(), dispid, value), "property " + std::to_string(dispid));
  return value;
}

void ControlWindow::SetProperty(int32_t dispid, const Variant& value) {
  throwIfFailed(putProperty(requireControl(), dispid, value), "property " + std::to_string(dispid));
}

Variant ControlWindow::InvokeHelper(int32_t dispid, std::span<const Variant> args) {
  Variant result;
  // Called as a method, with args passed as given; a failure throws with "method <dispid>".
  throwIfFailed(invokeMember(requireControl(), dispid, DISPATCH_METHOD, args, result), "method " + std::to_string(dispid));
  return result;
}

}  // namespace platform::ui
