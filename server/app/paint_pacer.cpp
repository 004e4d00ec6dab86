#include "paint_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <QWidget>

namespace kestrova {

PaintPacer::PaintPacer(QWidget& window, Clock clock) : QObject(&window), window_(window), clock_(std::move(clock)) {
  window_.installEventFilter(this);
}

bool PaintPacer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_ || event->type() != QEvent::UpdateRequest || releasing_) return false;
  // Qt posts no further request until this one is handled: holding it holds every paint of
  // the window, and the one released later paints all that changed meanwhile.
  if (held_.isActive()) return true;
  const auto now = clock_();
  const auto since = now - lastPaint_;
  if (since >= kPeriod) {
    lastPaint_ = now;
    return false;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(kPeriod - since);
  held_.start(static_cast<int>(left.count()), this);
  return true;
}

void PaintPacer::timerEvent(QTimerEvent* event) {
  if (event->timerId() != held_.timerId()) {
    QObject::timerEvent(event);
    return;
  }
  releaseHeld();
}

void PaintPacer::releaseHeld() {
  if (!held_.isActive()) return;
  held_.stop();
  lastPaint_ = clock_();
  QEvent request(QEvent::UpdateRequest);
  releasing_ = true;
  QCoreApplication::sendEvent(&window_, &request);
  releasing_ = false;
}

}  // namespace kestrova
