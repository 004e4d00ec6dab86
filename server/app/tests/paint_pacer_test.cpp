#include "paint_pacer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace kestrova {
namespace {

// A window that counts the paint requests that reach it.
class CountingWindow : public QWidget {
 public:
  int requests = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest) ++requests;
    return QWidget::event(event);
  }
};

// A paint after a quiet spell goes out at once; paints that follow within the period are held
// as one, which goes out when the period ends, and none is lost.
TEST(PaintPacer, HoldsPaintsThatFollowWithinThePeriodAsOneAndLosesNone) {
  using namespace std::chrono_literals;
  CountingWindow window;
  auto now = std::chrono::steady_clock::time_point() + 1h;
  PaintPacer pacer(window, [&now] { return now; });
  const auto request = [&window] {
    QEvent event(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window, &event);
  };

  request();
  EXPECT_EQ(1, window.requests) << "the first paint waits for nothing";
  now += 10ms;
  request();
  now += 10ms;
  request();
  EXPECT_EQ(1, window.requests);
  EXPECT_TRUE(pacer.holding());
  now += 20ms;
  pacer.releaseHeld();  // the end of the period
  EXPECT_EQ(2, window.requests) << "the held paints go out as one";
  EXPECT_FALSE(pacer.holding());

  now += PaintPacer::kPeriod;
  request();
  EXPECT_EQ(3, window.requests) << "after a quiet period a paint goes out at once";
  EXPECT_FALSE(pacer.holding());
}

}  // namespace
}  // namespace kestrova
