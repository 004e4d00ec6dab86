#include "core/line_source.h"

#include "commlib/timer.h"
#include "timer_token.h"

namespace core {

void LineSource::StartPackTimer() {
  packTimer_ = startTimer(kPackTimeMs);
}

void LineSource::ClearPending() {
  pendingReceiver_.clear();
  pendingText_.clear();
  packTimer_ = 0;
}

bool LineSource::PackTimerExpired() const { return packTimer_ != 0 && TimerTimeout(packTimer_) != 0; }

}  // namespace core
