/*
 * Window helpers built on Qt: pumping the event queue, finding the main window, placing a window
 * in the main window's client area, its frame or its screen, tracking the mouse over widgets to
 * refresh one window, and filling combo boxes and list widgets from separated text. Placement
 * picks an area in PlaceWindow or PlaceWindowOnScreen and computes the position in placeIn. The
 * list fillers wrap a Qt box in AddStrings and pass it to the global FillComboFromList, which does
 * the splitting.
 */
#include "foundation/ui/window_utils.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

#include "foundation/list_utils.h"
#include "platform/string_table.h"
#include "platform/ui/qt_text.h"

namespace foundation {
namespace {

QRect screenOf(const QWidget* window) {
  const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  // With no screen at all, a fixed 1024 × 768 area keeps placement computable.
  return screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
}

bool fits(QSize size, const QRect& area) { return size.width() <= area.width() && size.height() <= area.height(); }

void placeIn(QWidget* window, const QRect& area, uint32_t flags, int horizontalMargin, int verticalMargin) {
  if (flags & kPlaceNoMargin) horizontalMargin = verticalMargin = 0;
  // The frame size is used, so title bar and borders count when the window is fitted and
  // positioned.
  const QSize size = window->frameGeometry().size();
  // Centring is the default; every position case below overrides only the coordinate it needs.
  int x = area.left() + (area.width() - size.width()) / 2;
  int y = area.top() + (area.height() - size.height()) / 2;
  // Only the low eight bits choose the position, so flags such as kPlaceNoMargin can be combined
  // with a position; any other value there centres.
  switch (flags & 0xFF) {
    case kPlaceRight: x = area.right() + 1 - horizontalMargin - size.width(); break;
    case kPlaceLeft: x = area.left() + horizontalMargin; break;
    case kPlaceBottomRight:
      x = area.right() + 1 - size.width();
      // Bottom-right keeps no horizontal margin and twice the vertical margin from the bottom, 64
      // pixels in the test.
      y = area.bottom() + 1 - 2 * verticalMargin - size.height();
      break;
    default: break;
  }
  window->move(x, y);
  // Showing also raises, activates and focuses the window; the repaint flag only counts when the
  // window is not being shown.
  if (flags & (kPlaceActivate | kPlaceShow)) {
    window->show();
    window->raise();
    window->activateWindow();
    window->setFocus();
  } else if (flags & kPlaceRepaint) {
    window->repaint();
  }
}

// Adapts any box with addItem(QString) to the AddString call used by the global list filler,
// converting each item to a QString.
template <class Box>
struct AddStrings {
  Box* box;
  void AddString(const std::string& item) { box->addItem(platform::ui::toQString(item)); }
};

}  // namespace

// Posted events are delivered first but do not count; the result is true only when the dispatcher
// reports work, and without all it stops after one round. Without a dispatcher it returns false.
bool PumpWaitingMessages(bool all) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return false;
  bool handled = false;
  QCoreApplication::sendPostedEvents();
  while (dispatcher->processEvents(QEventLoop::AllEvents)) {
    handled = true;
    if (!all) break;
  }
  return handled;
}

// Returns the first top-level QMainWindow in Qt's list other than except, or null when there is
// none.
QWidget* MainWindow(const QWidget* except) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget != except && qobject_cast<QMainWindow*>(widget) != nullptr) return widget;
  }
  return nullptr;
}

// Uses the main window's client area when the window fits there, else its frame when it fits that,
// else the screen; a minimised main window is skipped.
void PlaceWindow(QWidget* window, uint32_t flags) {
  if (window == nullptr) return;
  const QSize size = window->frameGeometry().size();
  QRect area = screenOf(window);
  const QWidget* main = MainWindow(window);
  if (main != nullptr && !main->isMinimized()) {
    const QRect client(main->mapToGlobal(QPoint(0, 0)), main->size());
    if (fits(size, client)) {
      area = client;
    } else if (fits(size, main->frameGeometry())) {
      area = main->frameGeometry();
    }
  }
  placeIn(window, area, flags, kIconSize, kIconSize);
}

void PlaceWindowOnScreen(QWidget* window, uint32_t flags) {
  if (window == nullptr) return;
  placeIn(window, screenOf(window), flags, kIconSize, kIconSize);
}

// ---- HoverTracker -----------------------------------------------------------------------------

HoverTracker::HoverTracker(QWidget* window, uint32_t flags) : QObject(window), window_(window), flags_(flags) {}

// Mouse tracking makes move events arrive without a button held; the widget itself is not stored,
// so tracked_ changes only through the filter.
void HoverTracker::Attach(QWidget* widget) {
  widget->setMouseTracking(true);
  widget->installEventFilter(this);
}

void HoverTracker::OnMouseMove(QWidget* over) {
  // Moving onto a second window while hovering only switches the tracked window; refresh runs only
  // when hovering starts.
  if (over != tracked_) tracked_ = over;  // the old window's tracking ends here
  if (hovering_) return;
  hovering_ = true;
  refresh();
}

void HoverTracker::OnMouseLeave(QWidget* left) {
  // A leave from a window that is no longer tracked is ignored, so a late leave of the old window
  // cannot end hovering.
  if (left != tracked_ || !hovering_) return;
  hovering_ = false;
  tracked_ = nullptr;
  refresh();
}

void HoverTracker::refresh() {
  // window_ can become null once the window is destroyed; refreshing then does nothing.
  if (window_.isNull()) return;
  if (flags_ & kRepaint) window_->update();
  if (flags_ & kFrameChange) {
    // The nearest thing to a frame change: the style is applied again and the layout asked.
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(window_, &change);
    window_->updateGeometry();
  }
}

bool HoverTracker::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget != nullptr) {
    switch (event->type()) {
      case QEvent::Enter:
      case QEvent::MouseMove: OnMouseMove(widget); break;
      case QEvent::Leave: OnMouseLeave(widget); break;
      default: break;
    }
  }
  // The base result is returned, so watched widgets still receive every event.
  return QObject::eventFilter(watched, event);
}

// ---- Filling lists ----------------------------------------------------------------------------

void FillComboFromList(QComboBox* box, std::string_view list, char separator, bool quotes) {
  // Items are appended after any already in the box.
  AddStrings<QComboBox> control{box};
  ::FillComboFromList(control, list, separator, quotes);
}

void FillComboFromList(QListWidget* list, std::string_view text, char separator, bool quotes) {
  AddStrings<QListWidget> control{list};
  ::FillComboFromList(control, text, separator, quotes);
}

void FillListBoxFromResource(QComboBox* box, uint32_t id, char separator, bool quotes) {
  // Loads the entry by id and splits it exactly as text passed directly would be.
  FillComboFromList(box, platform::strings().load(id), separator, quotes);
}

void FillListBoxFromResource(QListWidget* list, uint32_t id, char separator, bool quotes) {
  FillComboFromList(list, platform::strings().load(id), separator, quotes);
}

}  // namespace foundation
