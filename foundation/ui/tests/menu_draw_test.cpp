/*
 * Tests the owner-drawn menu helpers, the colour adjustments they paint with, and the off-screen
 * paint buffer. Pure functions are checked first: HLS conversion, percentage shifts of lightness
 * and saturation, mnemonic lookup and item-data packing. The toolbar-image scan and PaintMenuItem
 * are then checked pixel by pixel. A fixture opens a real popup that attachOwnerDrawnMenus hooks
 * up. Colour checks go through colorDistance with small tolerances, because painting rounds
 * through HLS.
 */
#include "foundation/ui/menu_draw.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <string>
#include <vector>

#include "foundation/ui/buffer_dc.h"
#include "foundation/ui/color_adjust.h"

using namespace foundation;

namespace {

QIcon solidIcon(QColor color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(color);
  return QIcon(pixmap);
}

// Sum of the absolute channel differences, 0 to 765; small limits allow for the few units HLS
// rounding shifts each channel.
int colorDistance(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
         std::abs(GetBValue(a) - GetBValue(b));
}

// Converts to COLORREF so image pixels compare directly with GetSysColor and AdjustColor results.
COLORREF pixel(const QImage& image, int x, int y) { return fromQColor(image.pixelColor(x, y)); }

}  // namespace

TEST(ColorAdjust, HlsRoundTripKeepsColours) {
  const COLORREF colors[] = {RGB(0, 0, 0),     RGB(255, 255, 255), RGB(255, 0, 0),   RGB(0, 128, 0),
                             RGB(49, 106, 197), RGB(236, 233, 216), RGB(10, 200, 90), RGB(128, 128, 128)};
  for (COLORREF color : colors) {
    // A distance of 6 allows rounding in both directions of the round trip.
    EXPECT_LE(colorDistance(HlsToRgb(RgbToHls(color)), color), 6) << std::hex << color;
  }
  // Packed as the message reads: hue in the low byte, lightness in the middle byte, saturation in
  // the high byte, so pure red gives 0xFF8000.
  EXPECT_EQ(RgbToHls(RGB(255, 0, 0)), 0xFF8000u) << "red: hue 0, lightness 128, saturation 255";
  // The mask keeps the hue and saturation bytes, which are both zero for any grey.
  EXPECT_EQ(RgbToHls(RGB(128, 128, 128)) & 0xFF00FFu, 0u) << "grey: hue and saturation 0";
}

// Positive percentages move lightness toward white and negative ones toward black, so white at -18
// gives 255 * 82 / 100 = 209 and plus or minus 100 reaches the ends from any colour. A saturation
// of -100 leaves the grey of the colour's lightness.
TEST(ColorAdjust, MovesLightnessAndSaturationByPercentages) {
  const struct {
    COLORREF color;
    int light, saturation;
    COLORREF expected;
  } cases[] = {
      {RGB(255, 255, 255), -18, 0, RGB(209, 209, 209)},  // 255 * 82 / 100
      {RGB(0, 0, 0), 50, 0, RGB(127, 127, 127)},         // 0 + 255 * 50 / 100
      {RGB(200, 100, 50), 100, 0, RGB(255, 255, 255)},
      {RGB(200, 100, 50), -100, 0, RGB(0, 0, 0)},
      {RGB(255, 0, 0), 0, -100, RGB(128, 128, 128)},     // no saturation: grey of its lightness
  };
  for (const auto& c : cases) {
    EXPECT_LE(colorDistance(AdjustColor(c.color, c.light, c.saturation), c.expected), 3)
        << std::hex << c.color << std::dec << " " << c.light << " " << c.saturation;
  }
  // These are the lightness and saturation shifts the selected-item fill is checked against
  // further down.
  const COLORREF lighter = AdjustColor(RGB(49, 106, 197), 70, -57);
  EXPECT_GT(GetRValue(lighter), 150);
  EXPECT_GT(GetBValue(lighter), GetRValue(lighter)) << "keeps its hue";
}

// A match returns 0x20000 plus the label index. No match, a system menu, or flags without MF_POPUP
// return 0. "&&" is a literal ampersand, so 'X' skips "Save a&&x" and finds "E&xit" at index 2,
// and the trailing "&&" in "Na&me&&" leaves its 'm' usable.
TEST(FindMenuMnemonic, FindsTheFirstItemWhoseMarkedCharacterMatches) {
  const std::vector<std::string> labels = {"&File", "Save a&&x", "E&xit", "&\xe4nderung", "Na&me&&"};
  const struct {
    uint32_t character;
    uint32_t flags;
    int32_t result;
  } cases[] = {
      {'f', MF_POPUP, 0x20000},
      {'X', MF_POPUP, 0x20002},   // "a&&x" is an escaped ampersand
      {0xC4, MF_POPUP, 0x20003},  // Windows-1252 letters compare in upper case
      {'m', MF_POPUP, 0x20004},
      {'q', MF_POPUP, 0},
      {'f', MF_POPUP | MF_SYSMENU, 0},
      {'f', 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindMenuMnemonic(labels, c.character, c.flags), c.result) << std::hex << c.character << " " << c.flags;
  }
}

TEST(MeasureMenuItem, ItemDataCarriesHeightAndTheWidestTexts) {
  // The height sits in the low byte, the accelerator width in the middle byte and the text width
  // in the top 16 bits. Measuring adds a fixed 42 pixels: 120 + 40 + 42 = 202.
  const uint32_t data = packMenuItemData(22, 40, 120);
  EXPECT_EQ(data, (120u << 16) | (40u << 8) | 22u);
  EXPECT_EQ(MeasureMenuItem(data, false), QSize(40 + 120 + 42, 22));
  // Separator data is its height alone, but the width still gets the fixed 42.
  EXPECT_EQ(MeasureMenuItem(9, true), QSize(42, 9)) << "a separator takes room, or it does not show";
  // Item height comes from the font height (13 gives 20, 16 gives 22), and a separator takes 10 at
  // font height 16.
  EXPECT_EQ(menuItemHeight(13), 20);
  EXPECT_EQ(menuItemHeight(16), 22);
  EXPECT_EQ(menuSeparatorHeight(16), 10);
  // Oversized widths clamp to 0xFF and 0xFFFF instead of spilling into the next field; the mask
  // drops the height byte.
  EXPECT_EQ(packMenuItemData(22, 400, 70000) & 0xFFFFFF00u, (0xFFFFu << 16) | (0xFFu << 8)) << "saturates";
}

// Command 32774 is on a tool bar and should get a menu image. Command 32775 has an icon only, so
// it should get none.
TEST(InitMenuPopupImages, TakesImagesFromToolBarsOnceAndMeasuresThePopup) {
  QMainWindow frame;
  CommandActions commands(&frame);
  QAction* activate = commands.action(32774);
  activate->setText("&Activate");
  activate->setIcon(solidIcon(Qt::red));
  activate->setShortcut(QKeySequence("Ctrl+A"));
  QAction* settings = commands.action(32775);
  settings->setText("&Settings");
  settings->setIcon(solidIcon(Qt::blue));  // not on a tool bar: no image in the menu
  QToolBar* tools = frame.addToolBar("Tools");
  tools->addAction(activate);
  QMenu* menu = frame.menuBar()->addMenu("&File");
  menu->addAction(activate);
  menu->addSeparator();
  menu->addAction(settings);
  EXPECT_FALSE(IsMenuOwnerDrawn(menu));

  // The first call marks the menu owner-drawn, records tool-bar images by command id and stores
  // measured item data on each action.
  InitMenuPopupImages(menu, &frame);
  EXPECT_TRUE(IsMenuOwnerDrawn(menu));
  EXPECT_EQ(menuImageMap().count(32774), 1u);
  EXPECT_EQ(menuImageMap().count(32775), 0u);
  const uint32_t data = menuItemData(activate);
  EXPECT_GT(data >> 16, 0u);
  EXPECT_GT((data >> 8) & 0xFF, 0u) << "the accelerator text is measured";
  // Separator data holds only the separator height derived from the menu font.
  EXPECT_EQ(menuItemData(menu->actions()[1]), static_cast<uint32_t>(menuSeparatorHeight(QFontMetrics(QApplication::font("QMenu")).height())));

  // The tool bars are rearranged and the image map is cleared. The second call still adds no entry
  // and keeps the old item data, which shows the scan is not repeated.
  tools->removeAction(activate);
  menuImageMap().erase(32774);
  tools->addAction(settings);
  InitMenuPopupImages(menu, &frame);  // opened again: the tool bars are not asked again
  EXPECT_EQ(menuImageMap().count(32774), 0u);
  EXPECT_EQ(menuImageMap().count(32775), 0u);
  EXPECT_EQ(menuItemData(activate), data);
}

// Each paint starts from black, so any pixel the item fails to paint stands far from the expected
// colours.
TEST(PaintMenuItem, DrawsStripHighlightCheckMarkAndImages) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  QImage image(200, 22, QImage::Format_ARGB32);
  const QRect rect(0, 0, 200, 22);
  auto paint = [&](bool selected, const MenuItemRecord& item) {
    image.fill(Qt::black);
    QPainter painter(&image);
    PaintMenuItem(painter, rect, selected, item);
  };

  MenuItemRecord plain;
  plain.text = "&Open\tCtrl+O";
  paint(false, plain);
  // At x = 10 is the image strip, the face colour lightened by 20%. At x = 100 is the text area,
  // lightened by 75%.
  EXPECT_LE(colorDistance(pixel(image, 10, 1), AdjustColor(face, 20, 0)), 3) << "image strip";
  EXPECT_LE(colorDistance(pixel(image, 100, 1), AdjustColor(face, 75, 0)), 3);

  paint(true, plain);
  // The outer pixel is the exact highlight colour; inside is the highlight shifted by +70
  // lightness and -57 saturation.
  EXPECT_EQ(pixel(image, 0, 0), highlight) << "highlight frame";
  EXPECT_LE(colorDistance(pixel(image, 100, 2), AdjustColor(highlight, 70, -57)), 3);

  MenuItemRecord checked = plain;
  checked.checked = true;
  paint(false, checked);
  // Counts near-text-colour pixels in the 16 by 16 box at (4, 3), where a check mark goes when
  // there is no image.
  int dark = 0;
  for (int y = 3; y < 19; ++y) {
    for (int x = 4; x < 20; ++x) dark += colorDistance(pixel(image, x, y), GetSysColor(COLOR_MENUTEXT)) < 60 ? 1 : 0;
  }
  EXPECT_GT(dark, 8) << "a check mark where there is no image";

  MenuItemRecord withImage = plain;
  withImage.image = solidIcon(QColor(0, 200, 0));
  paint(false, withImage);
  // An enabled image is drawn with its colours unchanged.
  EXPECT_EQ(pixel(image, 10, 10), RGB(0, 200, 0));
  withImage.disabled = true;
  paint(false, withImage);
  // A disabled image becomes a silhouette in the face colour darkened by 27%.
  EXPECT_LE(colorDistance(pixel(image, 10, 10), AdjustColor(face, -27, 0)), 3) << "disabled: a silhouette";

  MenuItemRecord separator;
  separator.separator = true;
  paint(false, separator);
  // The separator line runs through the vertical centre in the face colour darkened by 18%.
  EXPECT_LE(colorDistance(pixel(image, 100, rect.center().y()), AdjustColor(face, -18, 0)), 3);

  // An item that opens a popup of its own shows an arrow at its right end; others show none.
  const auto arrowPixels = [&] {
    // Counts text-coloured pixels in the rightmost 12 columns, rows 5 to 16, where the arrow
    // appears.
    int dark = 0;
    for (int y = 5; y < 17; ++y) {
      for (int x = 188; x < 200; ++x) dark += colorDistance(pixel(image, x, y), GetSysColor(COLOR_MENUTEXT)) < 60 ? 1 : 0;
    }
    return dark;
  };
  MenuItemRecord user;
  user.text = "User";
  paint(false, user);
  EXPECT_EQ(arrowPixels(), 0);
  user.subMenu = true;
  paint(false, user);
  EXPECT_GT(arrowPixels(), 10) << "the arrow of a sub-menu";
}

// A frame with one owner-drawn popup "&File" on its menu bar.
class OwnerDrawnMenus : public ::testing::Test {
 protected:
  // Ids go through the shared CommandActions, and each action is appended to the File popup in
  // call order.
  QAction* command(uint32_t id, const char* text) {
    QAction* action = commands_.action(id);
    action->setText(text);
    menu_->addAction(action);
    return action;
  }
  // Opens the popup as the user would; the first call attaches the owner-drawn look.
  void popup() {
    // Frame visibility marks the first call, so attachOwnerDrawnMenus runs once per fixture even
    // when popup() is called again.
    if (!frame_.isVisible()) {
      attachOwnerDrawnMenus(frame_.menuBar(), &frame_);
      frame_.show();
    }
    menu_->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu_));
  }

  QMainWindow frame_;
  CommandActions commands_{&frame_};
  QMenu* menu_ = frame_.menuBar()->addMenu("&File");
};

TEST_F(OwnerDrawnMenus, PopupIsDrawnBySizeOfItsItemDataAndAnswersMnemonics) {
  QAction* openAction = command(57601, "&Open");
  QAction* separator = menu_->addSeparator();
  QAction* exitAction = command(57665, "E&xit");
  QSignalSpy triggered(exitAction, &QAction::triggered);
  ASSERT_NO_FATAL_FAILURE(popup());
  EXPECT_TRUE(IsMenuOwnerDrawn(menu_));
  // A laid-out item is as tall as the low byte of its item data; a separator is as tall as its
  // whole data value.
  EXPECT_EQ(menu_->actionGeometry(exitAction).height(), static_cast<int>(menuItemData(exitAction) & 0xFF));
  const QRect separatorBox = menu_->actionGeometry(separator);
  EXPECT_EQ(separatorBox.height(), static_cast<int>(menuItemData(separator)));
  EXPECT_GE(separatorBox.width(), 42);
  // The grabbed popup repeats two PaintMenuItem checks: the image-strip colour beside Open and the
  // separator line colour.
  const QImage picture = menu_->grab().toImage();
  EXPECT_LE(colorDistance(pixel(picture, 10, menu_->actionGeometry(openAction).center().y()),
                          AdjustColor(GetSysColor(COLOR_BTNFACE), 20, 0)),
            3);
  EXPECT_LE(colorDistance(pixel(picture, separatorBox.center().x(), separatorBox.center().y()),
                          AdjustColor(GetSysColor(COLOR_BTNFACE), -18, 0)),
            3)
      << "the separator line shows";

  EXPECT_EQ(FindMenuMnemonic(menu_, 'o', MF_POPUP), 0x20000);
  // Pressing the mnemonic key triggers Exit once and closes the popup.
  QTest::keyClick(menu_, Qt::Key_X);
  EXPECT_EQ(triggered.count(), 1);
  EXPECT_FALSE(menu_->isVisible());
}

TEST_F(OwnerDrawnMenus, DisabledItemsShowTheirPromptAndLettersOfNoEnabledItemBeep) {
  QAction* openAction = command(57601, "&Open");
  QAction* printAction = command(57607, "&Print");
  printAction->setEnabled(false);
  QAction* pasteAction = command(57637, "&Paste");  // the same letter as the disabled item above it
  int beeps = 0;
  // The beep is replaced by a counter and reset to nullptr at the end, so later tests get the
  // default beep.
  setMenuBeep([&beeps] { ++beeps; });

  ASSERT_NO_FATAL_FAILURE(popup());
  QSignalSpy hovered(printAction, &QAction::hovered);
  // A disabled item still emits hovered and becomes the active action, which lets its prompt show.
  QTest::mouseMove(menu_, menu_->actionGeometry(printAction).center());
  EXPECT_EQ(hovered.count(), 1) << "the status bar shows the prompt of what is hovered";
  EXPECT_EQ(menu_->activeAction(), printAction);

  QSignalSpy pasted(pasteAction, &QAction::triggered);
  // Q matches no item: one beep, and the popup stays open.
  QTest::keyClick(menu_, Qt::Key_Q);
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(menu_->isVisible());
  // P is the mnemonic of both the disabled Print and the enabled Paste; Paste triggers and there
  // is no beep.
  QTest::keyClick(menu_, Qt::Key_P);  // the enabled item with the letter answers
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(pasted.count(), 1);

  printAction->setEnabled(true);
  pasteAction->setEnabled(false);
  openAction->setEnabled(false);
  // The second popup() skips attaching because the frame is already visible.
  ASSERT_NO_FATAL_FAILURE(popup());
  // Only the now-disabled Open carries O, so the key beeps.
  QTest::keyClick(menu_, Qt::Key_O);
  EXPECT_EQ(beeps, 2) << "a letter only a disabled item carries";
  setMenuBeep(nullptr);
}

// Drawing goes to an off-screen buffer and reaches the target only when the buffer is destroyed,
// and then only inside its rectangle.
TEST(CBufferDC, DrawsOffScreenAndCopiesOnlyItsRectangle) {
  QImage target(50, 40, QImage::Format_ARGB32);
  target.fill(Qt::white);
  {
    QPainter painter(&target);
    CBufferDC buffer(painter, QRect(10, 10, 20, 10));
    // The buffer's painter takes target coordinates, and its output is cut to (10, 10, 20, 10), so
    // red covers x 10 to 29 and y 10 to 19.
    buffer.dc().fillRect(QRect(0, 0, 50, 40), Qt::red);  // target coordinates, clipped
    EXPECT_EQ(target.pixelColor(15, 15), QColor(Qt::white)) << "nothing shows before the copy";
  }
  EXPECT_EQ(target.pixelColor(10, 10), QColor(Qt::red));
  EXPECT_EQ(target.pixelColor(29, 19), QColor(Qt::red));
  EXPECT_EQ(target.pixelColor(30, 15), QColor(Qt::white));
  EXPECT_EQ(target.pixelColor(9, 15), QColor(Qt::white));

  QPainter painter(&target);
  painter.setClipRect(QRect(0, 0, 5, 5));
  // An empty rectangle falls back to the painter's clip box.
  CBufferDC whole(painter, QRect());
  EXPECT_EQ(whole.rect(), QRect(0, 0, 5, 5)) << "an empty rectangle covers the clip box";
}
