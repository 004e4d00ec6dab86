// Window helpers of the foundation library: pumping waiting messages, placing a window relative
// to the main window or the screen, tracking the mouse hovering over a window, and filling
// combo and list boxes from separated lists or string-table entries. Window thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <string>
#include <string_view>

class QComboBox;
class QListWidget;
class QWidget;

namespace foundation {

// Runs the message pump while something is waiting; without all, returns after the first batch.
// True when anything was handled.
bool PumpWaitingMessages(bool all);

// Flags of PlaceWindow: the low byte is the horizontal place.
constexpr uint32_t kPlaceCentre = 0;       // centred
constexpr uint32_t kPlaceRight = 1;        // at the right edge less one icon width
constexpr uint32_t kPlaceLeft = 2;         // at the left edge plus one icon width
constexpr uint32_t kPlaceBottomRight = 3;  // right edge, and the bottom edge less two icon heights
constexpr uint32_t kPlaceActivate = 0x1000;  // also bring to the front, show and focus
constexpr uint32_t kPlaceNoMargin = 0x2000;  // the margins are 0
constexpr uint32_t kPlaceRepaint = 0x4000;   // repaint after the move
constexpr uint32_t kPlaceShow = 0x8000;      // as kPlaceActivate
// The icon size that the margins are measured in.
constexpr int kIconSize = 32;

// Places a top-level window relative to the main window's client area (the main window's whole
// frame when the window does not fit in it, the screen when it does not fit there either, there
// is no main window or it is minimised). Vertically centred.
void PlaceWindow(QWidget* window, uint32_t flags);
// The same relative to the screen, with one icon width as every margin.
void PlaceWindowOnScreen(QWidget* window, uint32_t flags);
// The program's main window: the first top-level main window other than `except`; null if none.
QWidget* MainWindow(const QWidget* except = nullptr);

// Follows the mouse over a window (or the child it is attached to): on entering, and on leaving,
// the window is repainted (kRepaint) and/or told that its frame changed (kFrameChange). A move
// onto another window ends the tracking of the old one and tracks the new one.
class HoverTracker : public QObject {
 public:
  static constexpr uint32_t kRepaint = 1;
  static constexpr uint32_t kFrameChange = 2;

  HoverTracker(QWidget* window, uint32_t flags);
  // Watches the mouse over a widget (the window itself or one of its children).
  void Attach(QWidget* widget);

  // The mouse moved over `over`.
  void OnMouseMove(QWidget* over);
  // The mouse left `left`; ignored unless it is the tracked window.
  void OnMouseLeave(QWidget* left);

  bool hovering() const { return hovering_; }
  QWidget* tracked() const { return tracked_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  QPointer<QWidget> window_;
  QPointer<QWidget> tracked_;
  uint32_t flags_;
  bool hovering_ = false;
};

// Adds every field of a separated list (up to the first empty one) to a combo or list box.
void FillComboFromList(QComboBox* box, std::string_view list, char separator = ',', bool quotes = true);
void FillComboFromList(QListWidget* list, std::string_view text, char separator = ',', bool quotes = true);
// The same with the list taken from the string table entry `id` in the current language.
void FillListBoxFromResource(QComboBox* box, uint32_t id, char separator = ',', bool quotes = true);
void FillListBoxFromResource(QListWidget* list, uint32_t id, char separator = ',', bool quotes = true);

}  // namespace foundation
