// The pane status bar: a status bar whose panes we paint ourselves. Each pane has colours and
// texts for its enabled and disabled state, its own font and a kind (text, bitmap or a hosted
// progress control); texts and bitmaps can scroll or repeat, moved by a 100 ms timer. A pane has
// a tool tip, a double click sends its command, and pane settings can be saved and restored.
// Window thread only.
#pragma once

#include <QBasicTimer>
#include <QFont>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/color_adjust.h"

namespace foundation {

// Pane styles of the bar, with the platform's values.
constexpr uint32_t SBPS_NORMAL = 0x0000;
constexpr uint32_t SBPS_NOBORDERS = 0x0100;
constexpr uint32_t SBPS_POPOUT = 0x0200;
constexpr uint32_t SBPS_DISABLED = 0x04000000;
constexpr uint32_t SBPS_STRETCH = 0x08000000;

// Text format bits of a text pane's style.
constexpr uint32_t DT_LEFT = 0x00;
constexpr uint32_t DT_CENTER = 0x01;
constexpr uint32_t DT_RIGHT = 0x02;
constexpr uint32_t DT_VCENTER = 0x04;
constexpr uint32_t DT_BOTTOM = 0x08;
constexpr uint32_t DT_SINGLELINE = 0x20;

// One pane's settings.
class XPaneInfo {
 public:
  // Style bits of a pane.
  static constexpr uint32_t kFormatMask = 0x000FFFFF;  // text: DT_ flags; bitmap: placement
  static constexpr uint32_t kKindMask = 0x00F00000;
  static constexpr uint32_t kText = 0x00100000;
  static constexpr uint32_t kText2 = 0x00200000;
  static constexpr uint32_t kBitmap = 0x00400000;  // the current text names the bitmap
  static constexpr uint32_t kProgress = 0x00800000;
  static constexpr uint32_t kScrollHorizontally = 0x01000000;
  static constexpr uint32_t kScrollVertically = 0x02000000;
  static constexpr uint32_t kAnimated = 0x0F000000;
  static constexpr uint32_t kRepeat = 0x10000000;
  static constexpr uint32_t kStretchBitmap = 0x20000000;
  static constexpr uint32_t kSmoothProgress = 0x40000000;
  // Bitmap placement bits.
  static constexpr uint32_t kCentreHorizontally = 1, kRight = 2, kCentreVertically = 4, kBottom = 8;
  // As the "colour" argument: the default disabled colour.
  static constexpr COLORREF kDefaultColor = 0xFFFFFFFF;

  XPaneInfo();
  // A copy never shares the hosted control, and gets command 0.
  XPaneInfo(const XPaneInfo& other);
  // Copies colours, texts, font, style and offsets, keeps this pane's command. A progress pane
  // keeps (or gets) its own hosted control, any other kind loses it.
  XPaneInfo& operator=(const XPaneInfo& other);
  ~XPaneInfo();

  // Back to the defaults: button-face backgrounds, button text, half-bright disabled text,
  // text kind, the general UI font, no hosted control.
  void Reset();

  void SetTexts(const std::string& enabled, const std::string& disabled);
  void SetNumbers(int enabled, int disabled);
  const std::string& GetText(bool enabled) const { return texts_[enabled ? 1 : 0]; }
  void SetTextColors(COLORREF enabled, COLORREF disabled = kDefaultColor);
  void SetBackColors(COLORREF enabled, COLORREF disabled = kDefaultColor);
  COLORREF GetTextColor(bool enabled) const { return textColors_[enabled ? 1 : 0]; }
  COLORREF GetBackColor(bool enabled) const { return backColors_[enabled ? 1 : 0]; }
  // A font of `tenthsOfPoint` / 10 points (as 80 for 8 pt) and face.
  void SetPointFont(int tenthsOfPoint, const char* face);
  const QFont& GetLogFont() const { return font_; }
  // Stores the style; the progress kind creates its hosted control (a child of the current
  // status bar) when there is none, any other kind deletes it.
  void SetStyle(uint32_t style);
  uint32_t GetStyle() const { return style_; }
  void SetCommand(uint32_t command) { command_ = command; }
  uint32_t GetCommand() const { return command_; }
  QProgressBar* GetControl() const { return control_.data(); }

  QPoint scrollOffset() const { return scroll_; }
  void setScrollOffset(QPoint offset) { scroll_ = offset; }
  uint32_t kind() const { return style_ & kKindMask; }

 private:
  void createControl();
  void deleteControl();

  COLORREF textColors_[2];  // [0] disabled, [1] enabled
  COLORREF backColors_[2];
  std::string texts_[2];
  QPointer<QProgressBar> control_;  // owned; QPointer because the bar may delete it first
  uint32_t command_ = 0;            // 0: the pane's indicator id
  QFont font_;
  uint32_t style_ = kText;
  QPoint scroll_;
};

class XStatusBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kAnimationMs = 100;

  explicit XStatusBar(QWidget* parent = nullptr);
  ~XStatusBar() override;

  // The bar built last that still exists: parent of the progress controls panes create.
  static XStatusBar* current();

  // One pane per id: its text and width from the string table entry of the id (id 0 gives an
  // empty pane, which stretches when it is the first); every pane reset to the defaults.
  virtual bool SetIndicators(const uint32_t* ids, int count);
  int GetCount() const { return static_cast<int>(panes_.size()); }

  // The bar's own pane information.
  uint32_t GetPaneID(int pane) const;
  uint32_t GetPaneStyle(int pane) const;
  uint32_t SetPaneStyle(int pane, uint32_t style);  // returns the old style
  int GetPaneWidth(int pane) const;
  void SetPaneWidth(int pane, int width);
  // The pane's own text, shown when the pane's texts are empty.
  void SetPaneText(int pane, const std::string& text);
  std::string GetPaneText(int pane) const;

  void SetPaneTipText(int pane, uint32_t stringId);
  void SetPaneTipText(int pane, const std::string& text);
  void SetPaneCommand(int pane, uint32_t command);
  XPaneInfo& GetPaneInfo(int pane);
  QWidget* GetPaneControl(int pane);

  // Keeps a copy of a pane's settings; a second save keeps the first.
  void SavePaneInfo(int pane);
  // Puts a saved copy back; repaints in any case.
  void RestorePaneInfo(int pane);

  // Pane under a point, or -1. In a dialog the point is in the dialog's coordinates, otherwise
  // in the bar's own.
  int PaneFromPoint(QPoint point) const;
  QRect GetItemRect(int pane) const;

  void SetNoSizeGrip(bool noSizeGrip) { noSizeGrip_ = noSizeGrip; }
  // The square at the bottom right corner that resizes the window while the grip shows.
  QRect GetSizeGripRect() const;
  bool animating() const { return animation_.isActive(); }

  QSize sizeHint() const override;

 signals:
  // A pane was double-clicked: its command id, or its indicator id when it has none.
  void paneCommand(uint32_t id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Pane {
    uint32_t id = 0;
    uint32_t style = SBPS_NORMAL;
    int width = 0;
    std::string text;
    std::string tip;
  };

  bool valid(int pane) const { return pane >= 0 && pane < GetCount(); }
  bool showsSizeGrip() const;
  int paneAt(QPoint barPoint) const;
  std::vector<QRect> paneRects() const;
  void paintPane(QPainter& painter, int pane, const QRect& outer);
  void paintText(QPainter& painter, XPaneInfo& info, const std::string& text, const QRect& rect, bool enabled);
  void paintBitmap(QPainter& painter, XPaneInfo& info, const std::string& name, const QRect& rect);
  void paintSizeGrip(QPainter& painter);

  std::vector<Pane> bar_;
  std::vector<std::unique_ptr<XPaneInfo>> panes_;  // stable: each pane owns its control
  std::map<int, XPaneInfo> saved_;
  QBasicTimer animation_;
  bool noSizeGrip_ = false;
  // While the size grip is dragged: where the drag started and the window's size then.
  bool sizing_ = false;
  QPoint sizingFrom_;
  QSize sizingSize_;
};

}  // namespace foundation
