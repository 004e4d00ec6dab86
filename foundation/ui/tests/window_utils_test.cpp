/*
 * Checks the window helpers against live Qt widgets: event pumping, window placement relative to
 * the main window or the screen, the hover tracker's switching between windows, filling list
 * controls from separated text and string-table entries, and the two kinds of DrawnButton.
 */
#include "foundation/ui/window_utils.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "foundation/ui/drawn_button.h"
#include "platform/string_table.h"

using namespace foundation;

namespace {

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

QStringList itemsOf(const QComboBox& box) {
  QStringList items;
  for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
  return items;
}

}  // namespace

TEST(PumpWaitingMessages, RunsWhatIsWaitingAndSaysWhetherAnythingWas) {
  // Draining whatever is already pending first means the later result and count reflect only the
  // two timers.
  PumpWaitingMessages(true);
  int runs = 0;
  QTimer::singleShot(0, [&] { ++runs; });
  QTimer::singleShot(0, [&] { ++runs; });
  EXPECT_TRUE(PumpWaitingMessages(true));
  EXPECT_EQ(2, runs);
}

TEST(PlaceWindow, PlacesRelativeToTheMainWindowOrTheScreen) {
  QMainWindow main;
  main.setGeometry(100, 100, 600, 400);
  main.show();
  settle();
  QWidget window;
  window.resize(200, 100);
  const QRect client(main.mapToGlobal(QPoint(0, 0)), main.size());
  struct Case {
    uint32_t flags;
    QPoint at;
  };
  // Margins are 32 pixels sideways and 64 (two margins) from the bottom; traced for the centre
  // case, x = left + (600 − 200) / 2 = left + 200 and y = top + (400 − 100) / 2.
  const int left = client.left(), right = client.right() + 1, midY = client.top() + (client.height() - 100) / 2;
  const Case cases[] = {
      {kPlaceCentre, {client.left() + 200, midY}},
      {kPlaceRight, {right - 32 - 200, midY}},
      {kPlaceLeft, {left + 32, midY}},
      {kPlaceLeft | kPlaceNoMargin, {left, midY}},
      {kPlaceBottomRight, {right - 200, client.bottom() + 1 - 64 - 100}},
  };
  for (const Case& c : cases) {
    PlaceWindow(&window, c.flags);
    EXPECT_EQ(c.at, window.pos()) << c.flags;
  }
  // Without a show or activate flag, placing only moves the window.
  EXPECT_FALSE(window.isVisible()) << "only moved";
  PlaceWindow(&window, kPlaceActivate);
  EXPECT_TRUE(window.isVisible());
  window.hide();

  // 900 × 500 fits neither the 600 × 400 client area nor the main window's frame, so it is centred
  // on its screen.
  QWidget large;  // larger than the main window: the screen
  large.resize(900, 500);
  PlaceWindow(&large, kPlaceCentre);
  const QRect screen = large.screen()->geometry();
  EXPECT_EQ(QPoint(screen.left() + (screen.width() - 900) / 2, screen.top() + (screen.height() - 500) / 2),
            large.pos());
  // On the screen the main window is ignored, so left placement is the screen's left edge plus one
  // margin.
  PlaceWindowOnScreen(&window, kPlaceLeft);
  EXPECT_EQ(screen.left() + 32, window.pos().x());
}

TEST(HoverTracker, RepaintsOnEnteringAndLeavingAndFollowsAnotherWindow) {
  QWidget window;
  auto* first = new QWidget(&window);
  auto* second = new QWidget(&window);
  HoverTracker tracker(&window, HoverTracker::kRepaint | HoverTracker::kFrameChange);
  tracker.Attach(first);
  tracker.Attach(second);
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QCoreApplication::sendEvent(first, &enter);
  EXPECT_TRUE(tracker.hovering());
  EXPECT_EQ(first, tracker.tracked());
  // Moving onto another window takes over tracking without a leave and keeps the hover state.
  tracker.OnMouseMove(second);  // onto another window: the new one is tracked
  EXPECT_EQ(second, tracker.tracked());
  QCoreApplication::sendEvent(first, &leave);  // a leave of the old one means nothing now
  EXPECT_TRUE(tracker.hovering());
  QCoreApplication::sendEvent(second, &leave);
  EXPECT_FALSE(tracker.hovering());
}

TEST(FillComboFromList, FillsBoxesFromListsAndStringTableEntries) {
  // The quotes keep "1,5 s" as one item, and the expectation holds that the empty entry ends the
  // list, so "3 s" is not added.
  platform::strings().add(platform::StringTable::kEnglish, 3900, "\"1,5 s\",2 s,,3 s");
  QComboBox box;
  FillListBoxFromResource(&box, 3900);
  EXPECT_EQ((QStringList{"1,5 s", "2 s"}), itemsOf(box));
  QListWidget list;
  // The default separator splits this text at the semicolons.
  FillComboFromList(&list, "COM1;COM2");
  ASSERT_EQ(2, list.count());
  EXPECT_EQ("COM2", list.item(1)->text());
}

TEST(DrawnButton, SpinRepeatsWhileHeldOverItsHalfAndPushClicksOnRelease) {
  DrawnButton spin(DrawnButton::Kind::Spin);
  spin.resize(16, 22);
  int total = 0, steps = 0;
  QObject::connect(&spin, &DrawnButton::step, [&](int direction) {
    total += direction;
    ++steps;
  });
  // A press in the upper half of the 22-pixel button steps +1 at once and starts repeating; ticks
  // are sent by hand using the button's timer id.
  QTest::mousePress(&spin, Qt::LeftButton, {}, QPoint(8, 3));
  EXPECT_EQ(1, total);
  EXPECT_TRUE(spin.repeating());
  QTimerEvent tick(spin.repeatTimerId());
  QCoreApplication::sendEvent(&spin, &tick);
  EXPECT_EQ(2, total);
  QMouseEvent away(QEvent::MouseMove, QPointF(8, 40), QPointF(spin.mapToGlobal(QPoint(8, 40))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&spin, &away);
  QCoreApplication::sendEvent(&spin, &tick);
  // After the mouse moves off the held half, a tick adds no step.
  EXPECT_EQ(2, steps) << "no repeat while the mouse is off the held half";
  QTest::mouseRelease(&spin, Qt::LeftButton, {}, QPoint(8, 40));
  EXPECT_FALSE(spin.repeating());
  QTest::mousePress(&spin, Qt::LeftButton, {}, QPoint(8, 18));
  QTest::mouseRelease(&spin, Qt::LeftButton, {}, QPoint(8, 18));
  // A press in the lower half steps −1, bringing the total from 2 back to 1.
  EXPECT_EQ(1, total);

  DrawnButton push(DrawnButton::Kind::Push);
  push.setText("OK");
  push.resize(60, 22);
  int clicks = 0;
  QObject::connect(&push, &DrawnButton::clicked, [&] { ++clicks; });
  QTest::mouseClick(&push, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mousePress(&push, Qt::LeftButton, {}, QPoint(10, 10));
  // A press released outside the button does not click, so only the earlier full click counts.
  QTest::mouseRelease(&push, Qt::LeftButton, {}, QPoint(100, 10));  // released elsewhere
  EXPECT_EQ(1, clicks);
}
