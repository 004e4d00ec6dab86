// Quandel, the ISDN control: an in-process control that a container places in a window. While
// its container runs it in user mode it keeps one CAPI connection listening for calls, polls it
// from a 250 ms window timer, shows the caller's number as its window text for 30 seconds and
// fires IncommingCall to the container, which then reads CallerNumber, CalledNumber and
// CallerService. Calls close together are reported one per tick, oldest first, each with the
// numbers it came with. Two methods place outgoing calls; ListenServices is its one persisted
// property, edited on its property page.
//
// Owned by its container on the container's window thread (the timer, property access and the
// methods all run there; ConnectTimeout blocks that thread while it steps the connection).
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>

#include "isdnctl/connection_capi.h"
#include "platform/connection_point.h"
#include "platform/dispatch.h"
#include "platform/ole_control.h"

class QFont;
class QPainter;
class QRect;
class QSize;
class QWidget;

namespace quandel {

class QuandelWindow;

inline constexpr int kQuandelTimerMs = 250;
inline constexpr int kCallerDisplayTicks = 120;  // 30 seconds of 250 ms ticks

class CQuandelCtrl final : public platform::ComObject,
                           public platform::Dispatch,
                           public platform::OleControl,
                           public platform::ConnectionPointContainer,
                           public platform::PersistPropertyBag,
                           public platform::SpecifyPropertyPages,
                           public platform::PerPropertyBrowsing {
 public:
  // How ConnectTimeout sleeps between its polls (tests advance their clock instead).
  using Sleeper = std::function<void(uint32_t ms)>;

  explicit CQuandelCtrl(Sleeper sleeper = {});
  ~CQuandelCtrl() override;
  CQuandelCtrl(const CQuandelCtrl&) = delete;
  CQuandelCtrl& operator=(const CQuandelCtrl&) = delete;

  // ---- Properties and methods of _DQuandel ----
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  int32_t GetListenServices() const { return listenServices_; }
  void SetListenServices(int32_t services);
  const std::string& GetRemovePredial() const { return removePredial_; }
  void SetRemovePredial(std::string prefix) { removePredial_ = std::move(prefix); }
  const std::string& GetCallerNumber() const { return callerNumber_; }
  const std::string& GetCalledNumber() const { return calledNumber_; }
  int32_t GetCallerService() const { return callerService_; }
  bool GetIsInstalled() const;
  int32_t Connect(const std::string& localNumber, const std::string& connectTo);
  int32_t ConnectTimeout(const std::string& localNumber, const std::string& connectTo, int32_t timeout);
  void AboutBox();

  // ---- The control's life ----
  // One tick of the 250 ms window timer: steps the connection and reports the oldest call
  // queued.
  void OnTimer();
  // The text the window shows: the last caller's number for 30 seconds.
  const std::string& WindowText() const { return windowText_; }
  int Countdown() const { return countdown_; }
  bool IsOpened() const { return opened_; }
  bool TimerRunning() const;
  bool UserMode() const { return platform::ambientUserMode(site_); }
  // Size before the container sets one: six menu heights wide, one high.
  static QSize InitialSize();
  // The caption font: the status-bar font, or 10-point Arial.
  static QFont CaptionFont();
  // Draws the sunken frame and the centred window text ("Quandel" without a window).
  void OnDraw(QPainter& painter, const QRect& bounds) const;
  CConnectionCAPI& Connection() { return connection_; }

  // ---- ComObject ----
  platform::HRESULT QueryInterface(const platform::Guid& iid) override;
  platform::HRESULT Invoke(int32_t dispid, std::span<const platform::Variant> args, platform::Variant& result) override;
  void* customInterface(const platform::Guid& iid) override;
  // ---- Dispatch ----
  platform::HRESULT InvokeMember(int32_t dispid, uint16_t flags, std::span<const platform::Variant> args,
                                 platform::Variant& result) override;
  const platform::DispatchMap& dispatchMap() const { return dispatch_; }
  // ---- OleControl ----
  platform::HRESULT SetClientSite(platform::ControlSite* site) override;
  platform::HRESULT CreateControlWindow(const platform::ControlWindowOptions& options) override;
  platform::WindowHandle ControlWindow() override;
  platform::HRESULT Close() override;
  // ---- ConnectionPointContainer ----
  platform::HRESULT FindConnectionPoint(const platform::Guid& iid, platform::ConnectionPoint*& point) override;
  // ---- PersistPropertyBag ----
  platform::HRESULT InitNew() override;
  platform::HRESULT Load(platform::PropertyBag& bag) override;
  platform::HRESULT Save(platform::PropertyBag& bag, bool clearDirty) override;
  bool IsDirty() override { return modified_; }
  // ---- Property pages ----
  std::vector<platform::Guid> GetPages() override;
  platform::HRESULT MapPropertyToPage(int32_t dispid, platform::Guid& page) override;

 private:
  void buildDispatchMap();
  // Registers and sets the accept texts, once; false (to be tried at the next need) when the
  // CAPI registration fails.
  bool Open();
  void setWindowText(const std::string& text);
  void fireIncommingCall();
  // Steps the connection until its automaton ends; false when the line was found released
  // without a call reference.
  bool stepUntilEnded(uint32_t sleepMs);
  bool hasCallReference();
  int32_t releasedDuringTransfer();

  Sleeper sleeper_;
  platform::DispatchMap dispatch_;
  platform::ConnectionPoint events_;
  platform::ControlSite* site_ = nullptr;
  QPointer<QuandelWindow> window_;

  bool enabled_ = true;
  int32_t listenServices_ = 1;
  std::string removePredial_;
  int timerId_ = 0;
  int countdown_ = 0;
  bool opened_ = false;
  bool modified_ = false;
  CConnectionCAPI connection_;
  std::string callerNumber_, calledNumber_;
  int32_t callerService_ = 0;
  std::string windowText_;
};

}  // namespace quandel
