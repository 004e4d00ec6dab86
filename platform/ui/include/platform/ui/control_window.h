// A window that hosts one in-process control: the container's site for it (the user-mode
// ambient, the parent widget of the control's window), creation by class id, dispatch calls
// that raise ComError as the framework's dispatch exception, and the control's events, received
// through a sink that the window advises on the control's connection point.
//
// Window thread only. The control is closed and released before the window goes.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/com.h"
#include "platform/ole_control.h"

namespace platform::ui {

inline QWidget* widgetOf(WindowHandle handle) { return static_cast<QWidget*>(handle); }
inline WindowHandle handleOf(QWidget* widget) { return widget; }

class ControlWindow : public QWidget, private ControlSite {
 public:
  using EventHandler = std::function<void(int32_t dispid, std::span<const Variant> args)>;

  explicit ControlWindow(QWidget* parent = nullptr);
  ~ControlWindow() override;
  ControlWindow(const ControlWindow&) = delete;
  ControlWindow& operator=(const ControlWindow&) = delete;

  // Events of this interface go to the handler; set before CreateControl.
  void SetEventHandler(const Guid& eventsIid, EventHandler handler);
  // Creates the control by class id as an in-process object, in user mode, with its window
  // inside this one, and advises the event sink. False (nothing kept) when the class is not
  // registered, cannot be created, or is no control.
  bool CreateControl(const Guid& clsid, const ControlWindowOptions& options);
  // Closes and releases the control.
  void DestroyControl();
  ComObject* control() const { return control_.get(); }
  // The last creation's result.
  HRESULT CreationResult() const { return creationResult_; }

  // Dispatch by dispid; each throws ComError when the control fails the call or is missing.
  Variant GetProperty(int32_t dispid);
  void SetProperty(int32_t dispid, const Variant& value);
  Variant InvokeHelper(int32_t dispid, std::span<const Variant> args = {});

 private:
  class EventSink;
  HRESULT GetAmbientProperty(int32_t dispid, Variant& value) override;
  WindowHandle ParentWindow() override { return handleOf(this); }
  ComObject& requireControl();

  std::unique_ptr<ComObject> control_;
  Guid eventsIid_;
  std::shared_ptr<EventSink> sink_;
  uint32_t cookie_ = 0;
  HRESULT creationResult_ = S_OK;
};

}  // namespace platform::ui
