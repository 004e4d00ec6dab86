/*
 * Keeps one pending packet, a receiver and its text, under a pack timer. A token of 0 means no
 * timer is running.
 */
#include "core/line_source.h"

#include "commlib/timer.h"
#include "commlib/timer_token.h"

namespace core {

void LineSource::StartPackTimer() {
  packTimer_ = TimerStartToken(kPackTimeMs);
}

void LineSource::ClearPending() {
  pendingReceiver_.clear();
  pendingText_.clear();
  packTimer_ = 0;
}

void LineSource::TakePacket(LineSource& other) {
  pendingReceiver_ = std::move(other.pendingReceiver_);
  pendingText_ = std::move(other.pendingText_);
  packTimer_ = other.packTimer_;
  // Emptied, so that the packet and its timer live in one source only.
  other.ClearPending();
}

bool LineSource::PackTimerExpired() const { return packTimer_ != 0 && TimerTimeout(packTimer_) != 0; }

}  // namespace core
