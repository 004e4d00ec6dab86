// Owner-drawn menus: flat menus that show beside each command the image the same command has in
// the frame's tool bars, a light strip for the images, a highlight box for the selected item and
// bold text for the default item. Menus and tool bars share one QAction per command; the look is
// our own style code. Window thread only; the text and image maps are process-wide.
#pragma once

#include <QIcon>
#include <QProxyStyle>
#include <QRect>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QPainter;
class QStyleOptionMenuItem;
class QWidget;

namespace foundation {

// The one action of each command, shared by menus and tool bars; owned by `owner`.
class CommandActions {
 public:
  explicit CommandActions(QObject* owner) : owner_(owner) {}
  // The action of a command, created on first use.
  QAction* action(uint32_t id);
  QAction* find(uint32_t id) const;
  // The command id an action carries, 0 for none.
  static uint32_t commandId(const QAction* action);

 private:
  QObject* owner_;
  std::map<uint32_t, QAction*> actions_;
};

// Command id -> the image of the first tool-bar button with that command.
std::map<uint32_t, QIcon>& menuImageMap();

// One item, as measured, drawn or searched.
struct MenuItemRecord {
  uint32_t id = 0;
  std::string text;  // Windows-1252, "label<TAB>accelerator"
  bool separator = false;
  bool checked = false;
  bool disabled = false;
  bool isDefault = false;
  bool subMenu = false;  // opens a popup of its own: drawn with an arrow at its right end
  QIcon image;  // null when no tool bar carries the command

  std::string label() const { return text.substr(0, text.find('\t')); }
  std::string accelerator() const {
    const size_t tab = text.find('\t');
    return tab == std::string::npos ? std::string() : text.substr(tab + 1);
  }
};

// Item data of an owner-drawn item: bits 0-7 item height, 8-15 widest accelerator of the popup,
// 16-31 widest label; a separator's is its height.
uint32_t packMenuItemData(int itemHeight, int widestAccelerator, int widestLabel);
int menuItemHeight(int textHeight);
int menuSeparatorHeight(int textHeight);
// The size of an item from its item data: height = bits 0-7, width = bits 8-15 + bits 16-31 +
// 42, for separators too (whose item data is their height alone, so they measure 42 wide; an
// item of no width would get no room at all).
QSize MeasureMenuItem(uint32_t itemData, bool separator);

// Prepares a popup before it opens: each item becomes owner-drawn once, and then asks the tool
// bars for its image; every item gets its item data from the widths of the popup's texts.
// The texts themselves stay on the shared actions, so a language change shows at once.
void InitMenuPopupImages(QMenu* menu, QWidget* wnd);
// True when InitMenuPopupImages has prepared the popup's first item.
bool IsMenuOwnerDrawn(const QMenu* menu);
// The item data InitMenuPopupImages stored for an action (0 before).
uint32_t menuItemData(const QAction* action);

// Draws the item that `option` describes: off-screen over its rectangle, with the item record
// of its command (image from the image map) and the menu's font.
void DrawMenuItem(QPainter& painter, const QStyleOptionMenuItem& option, const QMenu* menu);
// Draws one item into `rect`.
void PaintMenuItem(QPainter& dc, const QRect& rect, bool selected, const MenuItemRecord& item);

constexpr uint32_t MF_POPUP = 0x0010;
constexpr uint32_t MF_SYSMENU = 0x2000;
constexpr int32_t MNC_EXECUTE = 2;
// For a popup that is not the system menu: the first label with "&" + character (compared in
// upper case, a doubled "&" does not count) gives (MNC_EXECUTE << 16) | its position; else 0.
int32_t FindMenuMnemonic(const std::vector<std::string>& labels, uint32_t character, uint32_t flags);
// The same over the labels of a popup's items.
int32_t FindMenuMnemonic(const QMenu* menu, uint32_t character, uint32_t flags);

// The owner-drawn look for QMenu.
class MenuStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
  // Disabled items are selected as the mouse passes over them (drawn with their own selected
  // look), so that their prompt shows in the status bar as for any other item.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override;
};

// The sound of a mnemonic key that no enabled item of a popup carries: QApplication::beep(),
// unless replaced (tests count beeps). Window thread only.
void setMenuBeep(std::function<void()> beep);

// Gives every popup of a menu bar (and their sub-popups) the owner-drawn look: the style,
// InitMenuPopupImages before it opens, and mnemonic keys answered by FindMenuMnemonic.
void attachOwnerDrawnMenus(QMenuBar* menuBar, QWidget* frame);
void attachOwnerDrawnMenu(QMenu* menu, QWidget* frame);

}  // namespace foundation
