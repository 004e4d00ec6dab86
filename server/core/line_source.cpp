#include "core/line_source.h"

#include "commlib/timer.h"

namespace core {

void LineSource::StartPackTimer() {
  packTimer_ = TimerStart(kPackTimeMs);
  // 0 means "no timer": a deadline that happens to fall on tick 0 moves by one millisecond
  // rather than never ending.
  if (packTimer_ == 0) packTimer_ = 1;
}

void LineSource::ClearPending() {
  pendingReceiver_.clear();
  pendingText_.clear();
  packTimer_ = 0;
}

bool LineSource::PackTimerExpired() const { return packTimer_ != 0 && TimerTimeout(packTimer_) != 0; }

}  // namespace core
