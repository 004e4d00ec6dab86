// The log view: shows the coloured log of the document and carries the fast window timer that
// polls the serial sources with an intercom frame protocol, every 20 ms, or 5 ms after a tick
// that found a frame still in progress, so that frames are acknowledged within a few
// milliseconds of their end. Its steady timer events also keep the application's idle
// processing going. Window thread only.
#pragma once

#include <QBasicTimer>

#include "foundation/ui/stream_view.h"

namespace core {
class CKestrovaDoc;
}

namespace kestrova {

class CKestrovaView : public foundation::CStreamView {
 public:
  static constexpr int kIdlePeriodMs = 20;
  static constexpr int kFramePeriodMs = 5;

  // Starts the protocol timer at once.
  explicit CKestrovaView(core::CKestrovaDoc& document, QWidget* parent = nullptr);
  ~CKestrovaView() override;

  core::CKestrovaDoc& document() const { return document_; }
  // The period the timer was last started with (0: stopped).
  int timerPeriod() const { return period_; }
  // One tick of the protocol timer, as the timer runs it.
  void OnProtocolTimer();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void startTimer(int periodMs);

  core::CKestrovaDoc& document_;
  QBasicTimer timer_;
  int period_ = 0;
};

}  // namespace kestrova
