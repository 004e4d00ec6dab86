/*
 * Makes an ISDN control that listens for incoming calls through a CAPI connection, reports each as
 * an IncommingCall event, and can dial two numbers and transfer the first call to the second. A
 * dispatch map binds each property and method id to a lambda over the member fields, and a
 * property bag saves and loads ListenServices alone. In user mode CreateControlWindow opens the
 * connection, starts listening and starts a window timer, and each tick of that timer runs
 * OnTimer, which steps the connection and reports at most one call. ConnectTimeout instead blocks
 * its caller, stepping the connection and sleeping through the Sleeper. Close kills the timer and
 * deletes the window, and the destructor calls Close.
 */
#include "isdnctl/quandel_ctrl.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QTimerEvent>
#include <QWidget>

#include <chrono>
#include <optional>
#include <thread>

#include "isdnctl/capi_binding.h"
#include "isdnctl/quandel_ids.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"
#include "quandel_texts.h"

namespace quandel {

using platform::HRESULT;
using platform::Variant;
using Type = platform::Variant::Type;

// The control's window: draws the control and runs its window timer.
class QuandelWindow final : public QWidget {
 public:
  // Holds the control by reference, so the control must outlive this window; Close, which the
  // destructor also calls, deletes it.
  QuandelWindow(CQuandelCtrl& control, QWidget* parent) : QWidget(parent), control_(control) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    control_.OnDraw(painter, rect());
  }
  // The timer id is not checked, so any timer started on this widget runs OnTimer;
  // CreateControlWindow starts just one.
  void timerEvent(QTimerEvent*) override { control_.OnTimer(); }

 private:
  CQuandelCtrl& control_;
};

namespace {

QWidget* widgetOf(platform::WindowHandle handle) { return static_cast<QWidget*>(handle); }

// The font's height plus twice the larger of the style's vertical margins and 2, or 2 when there
// is no style; a 16 pixel font with a margin of 3 gives 16 + 2 * 3 = 22.
int menuHeight() {
  const QFontMetrics metrics(QApplication::font("QMenuBar"));
  const QStyle* style = QApplication::style();
  const int margin = style ? style->pixelMetric(QStyle::PM_MenuBarVMargin) + style->pixelMetric(QStyle::PM_MenuBarItemSpacing) : 2;
  return metrics.height() + 2 * std::max(margin, 2);
}

}  // namespace

// An empty Sleeper is replaced by a real sleep; tests pass their own to play the network while
// ConnectTimeout waits.
CQuandelCtrl::CQuandelCtrl(Sleeper sleeper) : sleeper_(std::move(sleeper)), events_(DIID__DQuandelEvents) {
  if (!sleeper_) sleeper_ = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  buildDispatchMap();
}

CQuandelCtrl::~CQuandelCtrl() { Close(); }

void CQuandelCtrl::buildDispatchMap() {
  auto text = [](const std::string& value) { return Variant(value); };
  dispatch_.property(DISPID_Enabled, "Enabled", Type::Bool, [this] { return Variant(enabled_); },
                     [this](const Variant& v) { SetEnabled(v.boolValue()); });
  dispatch_.property(DISPID_ListenServices, "ListenServices", Type::Int, [this] { return Variant(listenServices_); },
                     [this](const Variant& v) { SetListenServices(v.intValue()); });
  dispatch_.property(DISPID_RemovePredial, "RemovePredial", Type::Text, [this, text] { return text(removePredial_); },
                     [this](const Variant& v) { SetRemovePredial(v.text()); });
  // The next four properties get no setter, so they can only be read.
  dispatch_.property(DISPID_CallerNumber, "CallerNumber", Type::Text, [this, text] { return text(callerNumber_); });
  dispatch_.property(DISPID_CalledNumber, "CalledNumber", Type::Text, [this, text] { return text(calledNumber_); });
  dispatch_.property(DISPID_CallerService, "CallerService", Type::Int, [this] { return Variant(callerService_); });
  dispatch_.property(DISPID_IsInstalled, "IsInstalled", Type::Bool, [this] { return Variant(GetIsInstalled()); });
  // Each method lists its argument types; the lambda reads the arguments by position.
  dispatch_.method(DISPID_Connect, "Connect", {Type::Text, Type::Text}, [this](std::span<const Variant> a) {
    return Variant(Connect(a[0].text(), a[1].text()));
  });
  dispatch_.method(DISPID_ConnectTimeout, "ConnectTimeout", {Type::Text, Type::Text, Type::Int},
                   [this](std::span<const Variant> a) { return Variant(ConnectTimeout(a[0].text(), a[1].text(), a[2].intValue())); });
  dispatch_.method(DISPID_AboutBox, "AboutBox", {}, [this](std::span<const Variant>) {
    AboutBox();
    return Variant();
  });
}

// ---- Properties and methods ----

void CQuandelCtrl::SetListenServices(int32_t services) {
  listenServices_ = services;
  // The mask is kept, persisted and answered; listening always takes every service.
  modified_ = true;
  // In design mode only the value changes; in user mode the connection is told again to wait for
  // calls.
  if (UserMode()) connection_.WaitForCall(true);
}

// Asks the driver on each read rather than caching, so an install made after placing the control
// is seen.
bool CQuandelCtrl::GetIsInstalled() const { return CapiIsInstalled(); }

int32_t CQuandelCtrl::Connect(const std::string& localNumber, const std::string& connectTo) {
  return ConnectTimeout(localNumber, connectTo, kConnectDefaultTimeout);
}

// A call reference exists while the connection has a current or a held PLCI, where -1 means none.
bool CQuandelCtrl::hasCallReference() {
  const CCapiSession& session = connection_.Session();
  return session.CurrentPlci() != -1 || session.HeldPlci() != -1;
}

// Steps at once, then sleeps between steps; true when the connection has gone inactive, false when
// it is released and neither the current nor the held PLCI remains.
bool CQuandelCtrl::stepUntilEnded(uint32_t sleepMs) {
  for (;;) {
    connection_.Step();
    if (!connection_.IsActive()) return true;
    if (connection_.IsReleased() && !hasCallReference()) return false;
    sleeper_(sleepMs);
  }
}

// A released line during the second call: disconnect, wait for the end, and say so.
int32_t CQuandelCtrl::releasedDuringTransfer() {
  // The result of draining is not needed; the caller only learns that the line was released.
  connection_.Disconnect();
  stepUntilEnded(20);
  return kConnectReleased;
}

// Returns 0 when both calls end cleanly, kConnectReleased on a release, or kConnectFirstCallFailed
// or kConnectSecondCallFailed plus the connection's end code for the call that failed.
int32_t CQuandelCtrl::ConnectTimeout(const std::string& localNumber, const std::string& connectTo, int32_t timeout) {
  Open();
  connection_.ConnectTo(localNumber, 1, timeout);
  if (!stepUntilEnded(20)) return kConnectReleased;
  // The first call ended without being connected, for instance when its CONNECT is refused.
  if (!connection_.IsConnected()) return kConnectFirstCallFailed + connection_.EndCode();

  // The second call, which the connection runs as a transfer of the first.
  connection_.ConnectTo(connectTo, 1, timeout);
  // Until the second call gets a call reference, this loop sleeps before each step; a release here
  // ends the attempt.
  while (connection_.IsActive() && !hasCallReference()) {
    if (connection_.IsReleased()) return releasedDuringTransfer();
    sleeper_(10);
    connection_.Step();
  }
  // Once the reference exists, losing it or a release before the connection goes inactive counts
  // as a release during the transfer.
  while (connection_.IsActive()) {
    connection_.Step();
    if (!connection_.IsActive()) break;
    if (connection_.IsReleased() || !hasCallReference()) return releasedDuringTransfer();
    sleeper_(10);
  }
  // An end code of 0 after the second call means the transfer succeeded.
  return connection_.EndCode() != 0 ? kConnectSecondCallFailed + connection_.EndCode() : 0;
}

void CQuandelCtrl::AboutBox() {
  platform::ui::messageBox(quandelText(kAboutText), platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION,
                           quandelText(kAboutCaption));
}

// ---- The control's life ----

bool CQuandelCtrl::Open() {
  // Open does its work only once; after a failure opened_ stays false, so the next Open, such as
  // the one in ConnectTimeout, tries again.
  if (opened_) return true;
  connection_.SetController(1);
  if (!connection_.Open()) return false;
  // By SetNumber's rule the texts for call types 1 and 2 end empty and the one for 32 is "~".
  for (const int32_t kind : {1, 2, 4}) connection_.SetNumber(kind, "~");
  opened_ = true;
  return true;
}

// True only while a window exists and a timer id has been stored.
bool CQuandelCtrl::TimerRunning() const { return window_ && timerId_ != 0; }

void CQuandelCtrl::OnTimer() {
  // The countdown runs before the user mode check; set to kCallerDisplayTicks when a call is
  // shown, the text is cleared on the tick that brings it to zero, kCallerDisplayTicks ticks
  // later.
  if (countdown_ > 0 && --countdown_ == 0) setWindowText("");
  if (!UserMode()) return;
  connection_.Step();
  if (!connection_.HasEvents()) return;
  // One call per tick, oldest first. What else is queued (releases, data and fax marks, DTMF
  // digits) is dropped on the way and costs no tick, or calls close together would wait behind
  // their own releases.
  std::optional<CallEvent> event;
  // Takes events until one of kind 'R' appears or the queue runs dry; every other event taken on
  // the way is lost.
  do {
    event = connection_.TakeEvent();
  } while (event && event->kind != 'R');
  // No call in the queue: the other events are gone and nothing is reported this tick.
  if (!event) return;
  // The numbers came with the call's event: by now the connection may hold a later call's.
  calledNumber_ = event->calledNumber;
  callerNumber_ = event->callingNumber;
  // The prefix is cut only where the caller number starts with it: "0" turns "0049301234" into
  // "049301234", while a prefix longer than the number never matches.
  if (!removePredial_.empty() && callerNumber_.compare(0, removePredial_.size(), removePredial_) == 0)
    callerNumber_.erase(0, removePredial_.size());
  // The service is the event's CIP value, which the CallerService property returns.
  callerService_ = event->cip;
  setWindowText(callerNumber_);
  countdown_ = kCallerDisplayTicks;
  // A disabled control still updates the numbers and the window text but fires no event.
  if (enabled_) fireIncommingCall();
}

void CQuandelCtrl::setWindowText(const std::string& text) {
  windowText_ = text;
  if (window_) {
    window_->setWindowTitle(platform::ui::toQString(text));
    window_->repaint();  // at once, as the number is meant to be seen
  }
}

void CQuandelCtrl::fireIncommingCall() {
  // Calls Invoke with IncommingCall and no arguments on each sink the connection point gives; the
  // result is dropped.
  events_.fire<platform::ComObject>([](platform::ComObject& sink) {
    Variant ignored;
    sink.Invoke(DISPID_IncommingCall, {}, ignored);
  });
}

// Six menu bar heights wide and one high.
QSize CQuandelCtrl::InitialSize() {
  const int height = menuHeight();
  return QSize(6 * height, height);
}

QFont CQuandelCtrl::CaptionFont() {
  // Without a QApplication there is no application font to ask, so a fixed font is used.
  if (QApplication::instance() == nullptr) return QFont(QStringLiteral("Arial"), 10);
  return QApplication::font("QStatusBar");
}

void CQuandelCtrl::OnDraw(QPainter& painter, const QRect& bounds) const {
  // The three fills leave a one pixel dark edge at top and left and a light edge at bottom and
  // right around the button face, giving a sunken frame.
  const QPalette palette = window_ ? window_->palette() : QApplication::palette();
  painter.fillRect(bounds, palette.color(QPalette::Dark));
  painter.fillRect(bounds.adjusted(1, 1, 0, 0), palette.color(QPalette::Light));
  painter.fillRect(bounds.adjusted(1, 1, -1, -1), palette.color(QPalette::Button));
  painter.setFont(CaptionFont());
  painter.setPen(palette.color(QPalette::ButtonText));
  // Without a window, as when drawn for a container, the control's name is drawn instead of the
  // caller.
  const std::string text = window_ ? windowText_ : std::string("Quandel");
  painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, platform::ui::toQString(text));
}

// ---- ComObject and Dispatch ----

HRESULT CQuandelCtrl::QueryInterface(const platform::Guid& iid) {
  // Answers S_OK for IUnknown and for each interface customInterface returns.
  return customInterface(iid) != nullptr || iid == platform::IID_IUnknown ? platform::S_OK : platform::E_NOINTERFACE;
}

HRESULT CQuandelCtrl::Invoke(int32_t dispid, std::span<const Variant> args, Variant& result) {
  // Invoke allows calls and property reads only; setting a property needs InvokeMember with the
  // caller's flags.
  return dispatch_.invoke(dispid, platform::DISPATCH_METHOD | platform::DISPATCH_PROPERTYGET, args, result);
}

HRESULT CQuandelCtrl::InvokeMember(int32_t dispid, uint16_t flags, std::span<const Variant> args, Variant& result) {
  return dispatch_.invoke(dispid, flags, args, result);
}

void* CQuandelCtrl::customInterface(const platform::Guid& iid) {
  if (iid == platform::IID_IDispatch || iid == DIID__DQuandel) return static_cast<platform::Dispatch*>(this);
  if (iid == platform::IID_IOleObject) return static_cast<platform::OleControl*>(this);
  if (iid == platform::IID_IConnectionPointContainer) return static_cast<platform::ConnectionPointContainer*>(this);
  if (iid == platform::IID_IPersistPropertyBag) return static_cast<platform::PersistPropertyBag*>(this);
  if (iid == platform::IID_ISpecifyPropertyPages) return static_cast<platform::SpecifyPropertyPages*>(this);
  if (iid == platform::IID_IPerPropertyBrowsing) return static_cast<platform::PerPropertyBrowsing*>(this);
  return nullptr;
}

// ---- OleControl ----

HRESULT CQuandelCtrl::SetClientSite(platform::ControlSite* site) {
  site_ = site;
  return platform::S_OK;
}

HRESULT CQuandelCtrl::CreateControlWindow(const platform::ControlWindowOptions& options) {
  // A second window while one exists is refused.
  if (window_) return platform::E_UNEXPECTED;
  QWidget* parent = site_ ? widgetOf(site_->ParentWindow()) : nullptr;
  window_ = new QuandelWindow(*this, parent);
  window_->setObjectName(QString::number(options.id));
  window_->setGeometry(options.x, options.y, options.width, options.height);
  setWindowText(options.name);
  window_->setVisible(options.visible);
  // Only in user mode does the control open, listen and tick; a failed Open still starts the
  // timer, and ConnectTimeout opens again later.
  if (UserMode()) {
    Open();
    connection_.WaitForCall(true);
    timerId_ = window_->startTimer(kQuandelTimerMs);
  }
  return platform::S_OK;
}

platform::WindowHandle CQuandelCtrl::ControlWindow() { return window_.data(); }

HRESULT CQuandelCtrl::Close() {
  if (window_) {
    if (timerId_ != 0) window_->killTimer(timerId_);
    // Calling Close again only resets the timer id and site.
    delete window_.data();
  }
  timerId_ = 0;
  site_ = nullptr;
  return platform::S_OK;
}

HRESULT CQuandelCtrl::FindConnectionPoint(const platform::Guid& iid, platform::ConnectionPoint*& point) {
  // Only the events interface has a connection point.
  point = iid == DIID__DQuandelEvents ? &events_ : nullptr;
  return point ? platform::S_OK : platform::CONNECT_E_NOCONNECTION;
}

// ---- Persistence: version 1.0, ListenServices alone ----

namespace {
constexpr char kVersionName[] = "_Version";
// Major version in the upper 16 bits and minor in the lower.
constexpr int32_t kPersistVersion = 0x10000;  // 1.0
}  // namespace

HRESULT CQuandelCtrl::InitNew() {
  // A new control starts at 1, which the property page shows as All Services.
  listenServices_ = 1;
  modified_ = false;
  return platform::S_OK;
}

HRESULT CQuandelCtrl::Load(platform::PropertyBag& bag) {
  Variant value, converted;
  // Starts at 1, so a missing value or one that cannot be turned into an integer leaves the
  // default; Load reports S_OK either way.
  listenServices_ = 1;
  if (platform::succeeded(bag.Read("ListenServices", value)) &&
      platform::succeeded(platform::changeType(value, Type::Int, converted)))
    listenServices_ = converted.intValue();
  modified_ = false;
  return platform::S_OK;
}

HRESULT CQuandelCtrl::Save(platform::PropertyBag& bag, bool clearDirty) {
  // The version is written first, ListenServices only if that worked, and the dirty mark is
  // cleared only when both writes worked and the caller asked for it.
  HRESULT hr = bag.Write(kVersionName, Variant(kPersistVersion));
  if (platform::succeeded(hr)) hr = bag.Write("ListenServices", Variant(listenServices_));
  if (platform::succeeded(hr) && clearDirty) modified_ = false;
  return hr;
}

std::vector<platform::Guid> CQuandelCtrl::GetPages() { return {CLSID_QuandelPropPage}; }

HRESULT CQuandelCtrl::MapPropertyToPage(int32_t dispid, platform::Guid& page) {
  // Only ListenServices has a page; any other property gets E_NOTIMPL.
  if (dispid != DISPID_ListenServices) return platform::E_NOTIMPL;
  page = CLSID_QuandelPropPage;
  return platform::S_OK;
}

}  // namespace quandel
