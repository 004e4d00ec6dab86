#include "kestrova_view.h"

#include <QTimerEvent>

#include "core/kestrova_doc.h"

namespace kestrova {

CKestrovaView::CKestrovaView(core::CKestrovaDoc& document, QWidget* parent)
    : CStreamView(document, parent), document_(document) {
  startTimer(kIdlePeriodMs);
}

CKestrovaView::~CKestrovaView() { timer_.stop(); }

void CKestrovaView::startTimer(int periodMs) {
  period_ = periodMs;
  timer_.start(periodMs, Qt::PreciseTimer, this);
}

void CKestrovaView::OnProtocolTimer() {
  if (period_ == 0) return;
  // Stopped while the poll runs, so that a long poll never leaves ticks queued behind it.
  timer_.stop();
  const bool inFrame = document_.IsActive() && document_.PollProtocolPorts();
  startTimer(inFrame ? kFramePeriodMs : kIdlePeriodMs);
}

void CKestrovaView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_.timerId()) {
    OnProtocolTimer();
    return;
  }
  CStreamView::timerEvent(event);
}

}  // namespace kestrova
