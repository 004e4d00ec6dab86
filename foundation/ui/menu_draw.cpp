/*
 * Implements the owner-drawn menus. Attaching a menu gives it one application-wide MenuStyle and
 * mnemonic filter, and hooks its aboutToShow so that InitMenuPopupImages marks each action, copies
 * tool-bar images into the shared image map, and stores packed item data on the actions and the
 * menu. The style then sizes items from that data and paints each one through DrawMenuItem, which
 * rebuilds a MenuItemRecord from the style option and draws it off-screen with PaintMenuItem. All
 * of this state lives in dynamic properties on QAction and QMenu objects, so a popup counts as
 * owner-drawn only once its first aboutToShow has run.
 */
#include "foundation/ui/menu_draw.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionMenuItem>
#include <QToolBar>

#include <algorithm>

#include "foundation/ui/buffer_dc.h"
#include "foundation/ui/color_adjust.h"
#include "platform/text.h"
#include "platform/ui/qt_text.h"

namespace foundation {
namespace {

using platform::ui::fromQString;
using platform::ui::toQString;

// Names of the dynamic properties that carry this module's state. kOwnerDrawn is set once per
// action, so the tool-bar image lookup happens only the first time an action is shown.
constexpr const char* kCommandId = "quillaneCommandId";
constexpr const char* kOwnerDrawn = "quillaneOwnerDrawn";
constexpr const char* kItemData = "quillaneMenuItemData";
constexpr const char* kAttached = "quillaneOwnerDrawnMenu";
constexpr const char* kPopupItemData = "quillanePopupItemData";
constexpr const char* kPopupSeparatorData = "quillanePopupSeparatorData";


// The item's text with its accelerator after a tab, as the menu shows it.
std::string itemText(const QAction* action) {
  std::string text = fromQString(action->text());
  // A text that already holds a tab keeps its own accelerator. Otherwise the shortcut is appended
  // in native form, so the accelerator column always has text when a shortcut exists.
  if (text.find('\t') == std::string::npos && !action->shortcut().isEmpty()) {
    text += '\t' + fromQString(action->shortcut().toString(QKeySequence::NativeText));
  }
  return text;
}

// Drops mnemonic marks for measuring: "Save &As" gives "Save As", and "R&&D" gives "R&D", because
// the character after each "&" is kept. A trailing "&" stays.
std::string withoutMnemonicMarks(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&' && i + 1 < label.size()) ++i;  // the character after "&" stays
    out += label[i];
  }
  return out;
}

// The frame is wnd itself or its top-level window. findChildren searches recursively, so nested
// tool bars count, and its order decides which button is "first".
std::vector<QToolBar*> toolBarsOf(QWidget* wnd) {
  if (wnd == nullptr) return {};
  auto* frame = qobject_cast<QMainWindow*>(wnd);
  if (frame == nullptr) frame = qobject_cast<QMainWindow*>(wnd->window());
  if (frame == nullptr) return {};
  const QList<QToolBar*> bars = frame->findChildren<QToolBar*>();
  return {bars.begin(), bars.end()};
}

// The first button with the command and a non-null icon wins. When nothing matches, nothing is
// written, so an earlier entry for the id stays.
void findToolBarImage(uint32_t id, const std::vector<QToolBar*>& toolBars) {
  for (QToolBar* bar : toolBars) {
    for (QAction* button : bar->actions()) {
      if (CommandActions::commandId(button) == id && !button->icon().isNull()) {
        menuImageMap()[id] = button->icon();
        return;
      }
    }
  }
}

// SourceIn keeps the icon's alpha and replaces every colour with `color`, giving the flat shape
// used for disabled images and for the shadow of raised ones.
QImage silhouette(const QIcon& icon, COLORREF color) {
  QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), toQColor(color));
  return image;
}

// The pen is size/8 wide but at least 1 pixel; the three points are fractions of `size` measured
// from `at`.
void drawCheckMark(QPainter& dc, QPoint at, int size) {
  QPen pen(toQColor(GetSysColor(COLOR_MENUTEXT)), std::max(1, size / 8));
  dc.save();
  dc.setPen(pen);
  dc.setRenderHint(QPainter::Antialiasing, false);
  const QPointF points[] = {at + QPointF(size * 0.15, size * 0.5), at + QPointF(size * 0.4, size * 0.75),
                            at + QPointF(size * 0.85, size * 0.2)};
  dc.drawPolyline(points, 3);
  dc.restore();
}

std::string itemLabel(const QAction* action) {
  MenuItemRecord item;
  item.text = itemText(action);
  return item.label();
}

// A static function object, so setMenuBeep can replace the sound for every popup at once.
std::function<void()>& menuBeep() {
  static std::function<void()> beep = [] { QApplication::beep(); };
  return beep;
}

// Answers mnemonic keys in owner-drawn popups by FindMenuMnemonic.
class MnemonicFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* menu = qobject_cast<QMenu*>(watched);
    if (menu == nullptr || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys with Ctrl, Alt or Meta go on to the menu's own handling.
    if ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) return false;
    const std::string character = fromQString(key->text());
    // Only a key text of exactly one byte at or above 0x20 is matched; anything else passes
    // through.
    if (character.size() != 1 || static_cast<unsigned char>(character[0]) < 0x20) return false;
    // Only enabled items answer; a key that names none of them beeps, as the platform's menus do.
    std::vector<std::string> labels;
    // Disabled items get empty labels, which keeps positions aligned with menu->actions(), so the
    // low 16 bits of the result index that list.
    for (const QAction* action : menu->actions()) labels.push_back(action->isEnabled() ? itemLabel(action) : "");
    const int32_t result = FindMenuMnemonic(labels, static_cast<unsigned char>(character[0]), MF_POPUP);
    if (result == 0) {
      menuBeep()();
      return true;
    }
    QAction* chosen = menu->actions()[result & 0xFFFF];
    menu->setActiveAction(chosen);
    // The synthesised Return lets QMenu act on the chosen item through its own key handling.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(menu, &enter);
    return true;
  }
};

// Creates one object per type lazily, parented to the application. Because it is held in a
// QPointer, a deleted object is created again on the next call.
template <typename T>
T* applicationWide() {
  static QPointer<T> object;
  if (object.isNull()) {
    object = new T();
    object->setParent(QCoreApplication::instance());  // goes with the application
  }
  return object.data();
}

}  // namespace

// One action per id, owned by owner_. The property written here is what commandId reads back.
QAction* CommandActions::action(uint32_t id) {
  if (QAction* existing = find(id)) return existing;
  auto* created = new QAction(owner_);
  created->setProperty(kCommandId, id);
  actions_.emplace(id, created);
  return created;
}

QAction* CommandActions::find(uint32_t id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

// An action without the property converts to 0, the "no command" value.
uint32_t CommandActions::commandId(const QAction* action) {
  return action != nullptr ? action->property(kCommandId).toUInt() : 0;
}

std::map<uint32_t, QIcon>& menuImageMap() {
  static std::map<uint32_t, QIcon> images;
  return images;
}

// Each field is clamped to its bit width. For example, height 22, accelerator 300 and label 120
// give (120 << 16) | (255 << 8) | 22.
uint32_t packMenuItemData(int itemHeight, int widestAccelerator, int widestLabel) {
  return (static_cast<uint32_t>(std::clamp(widestLabel, 0, 0xFFFF)) << 16) |
         (static_cast<uint32_t>(std::clamp(widestAccelerator, 0, 0xFF)) << 8) |
         static_cast<uint32_t>(std::clamp(itemHeight, 0, 0xFF));
}

// Text height 14 gives 16, which is not above 16, so the height is 20; text height 15 gives 21.
// Items are therefore never lower than 20.
int menuItemHeight(int textHeight) { return textHeight + 2 > 16 ? textHeight + 6 : 20; }

// Text height 14 gives a separator 9 pixels high.
int menuSeparatorHeight(int textHeight) { return textHeight / 2 + 2; }

// Accelerator 40, label 120 and height 20 give 202 x 20. A separator's data of 9 gives 42 x 9.
QSize MeasureMenuItem(uint32_t itemData, [[maybe_unused]] bool separator) {
  return {static_cast<int>(((itemData >> 8) & 0xFF) + (itemData >> 16) + 42), static_cast<int>(itemData & 0xFF)};
}

void InitMenuPopupImages(QMenu* menu, QWidget* wnd) {
  if (menu == nullptr) return;
  // The default item is drawn bold, so its widths are measured with a bold copy of the menu font.
  const QFont font = QApplication::font("QMenu");
  const QFontMetrics normal(font);
  QFont boldFont = font;
  boldFont.setWeight(QFont::Bold);
  const QFontMetrics bold(boldFont);
  const int itemHeight = menuItemHeight(normal.height());
  const int separatorHeight = menuSeparatorHeight(normal.height());

  const std::vector<QToolBar*> toolBars = toolBarsOf(wnd);
  int widestLabel = 0;
  int widestAccelerator = 0;
  const QList<QAction*> actions = menu->actions();
  for (QAction* action : actions) {
    // The image lookup happens only on an action's first showing; a tool-bar image added later is
    // not picked up for that action.
    if (!action->property(kOwnerDrawn).toBool()) {
      action->setProperty(kOwnerDrawn, true);
      const uint32_t id = CommandActions::commandId(action);
      if (!action->isSeparator() && id != 0) findToolBarImage(id, toolBars);
    }
    if (action->isSeparator()) continue;
    MenuItemRecord item;
    item.text = itemText(action);
    const QFontMetrics& metrics = menu->defaultAction() == action ? bold : normal;
    widestLabel = std::max(widestLabel, metrics.horizontalAdvance(toQString(withoutMnemonicMarks(item.label()))));
    widestAccelerator = std::max(widestAccelerator, metrics.horizontalAdvance(toQString(item.accelerator())));
  }
  // Every non-separator item gets the same packed data, so all items of the popup share the widest
  // label and accelerator widths.
  const uint32_t itemData = packMenuItemData(itemHeight, widestAccelerator, widestLabel);
  for (QAction* action : actions) {
    action->setProperty(kItemData, action->isSeparator() ? static_cast<uint32_t>(separatorHeight) : itemData);
  }
  // sizeFromContents reads these popup-wide values; per-action values stay readable through
  // menuItemData.
  menu->setProperty(kPopupItemData, itemData);
  menu->setProperty(kPopupSeparatorData, static_cast<uint32_t>(separatorHeight));
}

// Only the first action is checked, and an empty popup counts as not owner-drawn, so it keeps the
// default style.
bool IsMenuOwnerDrawn(const QMenu* menu) {
  if (menu == nullptr || menu->actions().isEmpty()) return false;
  return menu->actions().first()->property(kOwnerDrawn).toBool();
}

uint32_t menuItemData(const QAction* action) { return action != nullptr ? action->property(kItemData).toUInt() : 0; }

void PaintMenuItem(QPainter& dc, const QRect& rect, bool selected, const MenuItemRecord& item) {
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const int left = rect.left();
  const int top = rect.top();

  // Selected items get a highlight-coloured outline around a lightened fill; a disabled selected
  // item uses a pale face fill instead. Otherwise a 22-pixel image strip (face lightened 20%) sits
  // beside a paler body (75%). For example, lightness 192 lightened by 75% becomes 192 + 63 * 75 /
  // 100 = 239.
  if (selected) {
    ScopedPen pen(dc, highlight);
    ScopedBrush brush(dc, item.disabled ? AdjustColor(face, 73, 0) : AdjustColor(highlight, 70, -57));
    dc.drawRect(rect.adjusted(0, 0, -1, -1));
  } else {
    dc.fillRect(QRect(QPoint(left, top), QPoint(left + 21, rect.bottom())), toQColor(AdjustColor(face, 20, 0)));
    dc.fillRect(QRect(QPoint(left + 22, top), rect.bottomRight()), toQColor(AdjustColor(face, 75, 0)));
  }
  // A separator is just a line from past the strip to one pixel short of the right edge; it has no
  // text or image.
  if (item.separator) {
    ScopedPen pen(dc, AdjustColor(face, -18, 0));
    const int middle = rect.center().y();
    dc.drawLine(left + 30, middle, rect.right() - 1, middle);
    return;
  }
  const std::string label = item.label();
  if (!label.empty()) {
    ScopedPen pen(dc, item.disabled ? AdjustColor(face, -18, 0) : GetSysColor(COLOR_MENUTEXT));
    ScopedBoldFont font(dc, item.isDefault);
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    // Labels start 30 pixels in, clear of the strip. Accelerators are right-aligned 12 pixels
    // short of the edge, which leaves room for the sub-menu arrow.
    dc.drawText(rect.adjusted(30, 0, 0, 0), flags | Qt::AlignLeft, toQString(label));
    const std::string accelerator = item.accelerator();
    if (!accelerator.empty()) dc.drawText(rect.adjusted(0, 0, -12, 0), flags | Qt::AlignRight, toQString(accelerator));
  }
  if (item.subMenu) {
    // A small triangle pointing right, in the margin that accelerators leave free.
    ScopedPen pen(dc, item.disabled ? AdjustColor(face, -18, 0) : GetSysColor(COLOR_MENUTEXT));
    ScopedBrush brush(dc, item.disabled ? AdjustColor(face, -18, 0) : GetSysColor(COLOR_MENUTEXT));
    const int middle = rect.center().y();
    const int tip = rect.right() - 4;
    const QPoint arrow[] = {QPoint(tip - 4, middle - 4), QPoint(tip, middle), QPoint(tip - 4, middle + 4)};
    dc.drawPolygon(arrow, 3);
  }
  // The check box covers the strip, inset by one pixel. With a 20-pixel item it is 19 wide and 18
  // high.
  const QRect box(QPoint(left + 1, top + 1), QPoint(left + 19, rect.bottom() - 1));
  if (item.checked) {
    ScopedPen pen(dc, highlight);
    ScopedBrush brush(dc, item.disabled ? AdjustColor(face, 73, 0)
                          : selected    ? AdjustColor(highlight, 50, -50)
                                        : AdjustColor(highlight, 70, -57));
    dc.drawRect(box);
  }
  if (!item.image.isNull()) {
    if (item.disabled) {
      dc.drawImage(left + 3, top + 3, silhouette(item.image, AdjustColor(face, -27, 0)));
    } else {
      // A selected, unchecked image is drawn one pixel up and left over a shadow one pixel down
      // and right, so it looks raised.
      const bool raised = selected && !item.checked;
      if (raised) dc.drawImage(left + 4, top + 4, silhouette(item.image, AdjustColor(highlight, 50, -66)));
      dc.drawPixmap(raised ? left + 2 : left + 3, raised ? top + 2 : top + 3, item.image.pixmap(16, 16));
    }
  } else if (item.checked) {
    // With the 19 x 18 box this is min(20, 19, 16) = 16; the mark is drawn only when there is no
    // image.
    drawCheckMark(dc, QPoint(left + 4, top + 3), std::min({box.height() + 1, box.width() + 1, 16}));
  }
}

int32_t FindMenuMnemonic(const std::vector<std::string>& labels, uint32_t character, uint32_t flags) {
  // Only popups answer mnemonics: the system menu and non-popup flags give 0.
  if ((flags & (MF_SYSMENU | MF_POPUP)) != MF_POPUP) return 0;
  const unsigned char wanted = platform::toUpper1252(static_cast<unsigned char>(character & 0xFF));
  for (size_t position = 0; position < labels.size(); ++position) {
    const std::string& label = labels[position];
    // Scans from the second-to-last character back to the first, so a final "&" is never read. An
    // "&" preceded by another "&" is part of a literal "&&" and is skipped. The lowest matching
    // position wins: a match at position 2 gives 0x20002.
    for (int i = static_cast<int>(label.size()) - 2; i >= 0; --i) {
      const auto at = static_cast<size_t>(i);
      if (label[at] == '&' && platform::toUpper1252(static_cast<unsigned char>(label[at + 1])) == wanted &&
          (i == 0 || label[at - 1] != '&')) {
        return (MNC_EXECUTE << 16) | static_cast<int32_t>(position);
      }
    }
  }
  return 0;
}

int32_t FindMenuMnemonic(const QMenu* menu, uint32_t character, uint32_t flags) {
  if (menu == nullptr) return 0;
  std::vector<std::string> labels;
  // Unlike the key filter, this overload includes disabled items.
  for (const QAction* action : menu->actions()) labels.push_back(itemLabel(action));
  return FindMenuMnemonic(labels, character, flags);
}

void DrawMenuItem(QPainter& painter, const QStyleOptionMenuItem& option, const QMenu* menu) {
  MenuItemRecord item;
  item.text = fromQString(option.text);
  item.separator = option.menuItemType == QStyleOptionMenuItem::Separator;
  item.checked = option.checkType != QStyleOptionMenuItem::NotCheckable && option.checked;
  item.disabled = (option.state & QStyle::State_Enabled) == 0;
  item.isDefault = option.menuItemType == QStyleOptionMenuItem::DefaultItem;
  item.subMenu = option.menuItemType == QStyleOptionMenuItem::SubMenu;
  // The command is that of the action under the centre of the item rectangle. Id 0 never gets an
  // image.
  if (menu != nullptr) item.id = CommandActions::commandId(menu->actionAt(option.rect.center()));
  if (const auto it = menuImageMap().find(item.id); item.id != 0 && it != menuImageMap().end()) item.image = it->second;
  // Each item is drawn off-screen, so it does not flicker while the selection moves.
  CBufferDC buffer(painter, option.rect);
  buffer.dc().setFont(option.font);
  PaintMenuItem(buffer.dc(), option.rect, (option.state & QStyle::State_Selected) != 0, item);
}

QSize MenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                  const QWidget* widget) const {
  const auto* menu = qobject_cast<const QMenu*>(widget);
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  // Only items of owner-drawn popups are resized, and the size ignores the contents size Qt
  // proposes.
  if (type != CT_MenuItem || item == nullptr || !IsMenuOwnerDrawn(menu)) {
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }
  const bool separator = item->menuItemType == QStyleOptionMenuItem::Separator;
  return MeasureMenuItem(menu->property(separator ? kPopupSeparatorData : kPopupItemData).toUInt(), separator);
}

void MenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
  const auto* menu = qobject_cast<const QMenu*>(widget);
  const auto* menuItem = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (element != CE_MenuItem || menuItem == nullptr || !IsMenuOwnerDrawn(menu)) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  DrawMenuItem(*painter, *menuItem, menu);
}

int MenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  if (IsMenuOwnerDrawn(qobject_cast<const QMenu*>(widget))) {
    switch (metric) {
      // A one-pixel panel and no margins make the items fill the popup up to its frame.
      case PM_MenuPanelWidth: return 1;
      case PM_MenuHMargin:
      case PM_MenuVMargin: return 0;
      default: break;
    }
  }
  return QProxyStyle::pixelMetric(metric, option, widget);
}

int MenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
  if (hint == SH_Menu_AllowActiveAndDisabled && IsMenuOwnerDrawn(qobject_cast<const QMenu*>(widget))) return 1;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void setMenuBeep(std::function<void()> beep) {
  // An empty function restores the default beep rather than silencing it.
  if (!beep) beep = [] { QApplication::beep(); };
  menuBeep() = std::move(beep);
}

void attachOwnerDrawnMenu(QMenu* menu, QWidget* frame) {
  // The property stops a second attach from adding another connection and filter.
  if (menu == nullptr || menu->property(kAttached).toBool()) return;
  menu->setProperty(kAttached, true);
  menu->setStyle(applicationWide<MenuStyle>());
  menu->installEventFilter(applicationWide<MnemonicFilter>());
  // A deleted frame becomes null, which makes toolBarsOf return none.
  QPointer<QWidget> owner(frame);
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, owner] {
    InitMenuPopupImages(menu, owner.data());
    // Sub-menus added after attaching are picked up each time the popup is about to show.
    for (QAction* action : menu->actions()) attachOwnerDrawnMenu(action->menu(), owner.data());
  });
  for (QAction* action : menu->actions()) attachOwnerDrawnMenu(action->menu(), frame);
}

void attachOwnerDrawnMenus(QMenuBar* menuBar, QWidget* frame) {
  if (menuBar == nullptr) return;
  // Only popups in the menu bar when this is called are attached.
  for (QAction* action : menuBar->actions()) attachOwnerDrawnMenu(action->menu(), frame);
}

}  // namespace foundation
