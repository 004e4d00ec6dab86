// Renders Tellamire's dialog off-screen into a PNG under the build tree (for people to look at),
// and checks in the picture that the check boxes show the flags.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "activation_dlg.h"
#include "dialog_fixture.h"

namespace activate {
namespace {

// Dark pixels (the check mark and the box's frame) in area.
int darkPixels(const QImage& image, const QRect& area) {
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) dark += qGray(image.pixel(x, y)) < 110;
  }
  return dark;
}

TEST_F(TellamireTest, ScreenshotShowsRowsWithTheirCheckBoxes) {
  CActivationDlg dialog(settings());
  dialog.checkList().setCurrentRow(-1);  // no selection colour over the boxes
  dialog.show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QImage picture = dialog.grab().toImage();
  const QString file = QStringLiteral(TELLAMIRE_TEST_OUTPUT_DIR "/tellamire_dialog.png");
  ASSERT_TRUE(picture.save(file)) << file.toStdString();

  QListWidget& list = dialog.checkList();
  const auto box = [&](int row) {
    const QRect item = list.visualItemRect(list.item(row));
    // The indicator sits at the left of the row, as high as the row.
    const QRect left(item.left(), item.top(), item.height(), item.height());
    return QRect(list.viewport()->mapTo(&dialog, left.topLeft()), left.size());
  };
  const int checkedDoor = darkPixels(picture, box(0));
  const int uncheckedFire = darkPixels(picture, box(2));
  EXPECT_GT(checkedDoor, uncheckedFire + 5) << "the check mark of a switched-on message";
  EXPECT_EQ(darkPixels(picture, box(1)), checkedDoor) << "two checked rows look alike";

  const QPushButton* ok = dialog.findChild<QPushButton*>("1");
  const QRect okArea(ok->mapTo(&dialog, QPoint(0, 0)), ok->size());
  EXPECT_TRUE(picture.rect().contains(okArea));
  EXPECT_GT(darkPixels(picture, okArea), 0) << "the button's text is drawn";
}

TEST_F(TellamireTest, ScreenshotShowsWhyTheListIsEmpty) {
  write("Tellamire.cfg", "[Settings]\nPath=" + dir_ + "/elsewhere\nFilter1=Door\n");
  CActivationDlg dialog(settings());
  dialog.resize(420, 240);
  dialog.show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QImage picture = dialog.grab().toImage();
  const QString file = QStringLiteral(TELLAMIRE_TEST_OUTPUT_DIR "/tellamire_reason.png");
  ASSERT_TRUE(picture.save(file)) << file.toStdString();
  QLabel& reason = dialog.reasonLabel();
  const QRect area(reason.mapTo(&dialog, QPoint(0, 0)), reason.size());
  EXPECT_TRUE(picture.rect().contains(area));
  EXPECT_GT(darkPixels(picture, area), 20) << "the reason is drawn under the list";
}

}  // namespace
}  // namespace activate
