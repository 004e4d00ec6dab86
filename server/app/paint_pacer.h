// Paints a window at most once per period while its content keeps changing. A burst of alarm
// lines changes the log and the counters a hundred times a second; Qt paints the log with helper
// threads, and on a virtual machine their wake-ups cost as much as paging a dozen lines. A paint
// after a quiet spell goes out at once; one that follows the last within the period is held
// until the period is over, so the window shows nothing older than one period. Only the window's
// own paint requests are held: its dialogs and menus are windows of their own.
//
// Window thread only; the clock can be given for tests.
#pragma once

#include <QBasicTimer>
#include <QObject>

#include <chrono>
#include <functional>

class QWidget;

namespace kestrova {

class PaintPacer : public QObject {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kPeriod{40};

  // Watches the window's paint requests from now on.
  explicit PaintPacer(QWidget& window, Clock clock = std::chrono::steady_clock::now);

  // True while a paint request waits for the period to end.
  bool holding() const { return held_.isActive(); }
  // The held paint goes out now (what the timer does at the end of the period).
  void releaseHeld();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  QWidget& window_;
  Clock clock_;
  QBasicTimer held_;
  std::chrono::steady_clock::time_point lastPaint_{};
  bool releasing_ = false;
};

}  // namespace kestrova
