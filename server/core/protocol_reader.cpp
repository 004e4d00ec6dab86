#include "core/protocol_reader.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>

#include "core/in_port.h"

namespace core {

ProtocolReader::ProtocolReader(std::vector<CInPort*> sources) : sources_(std::move(sources)) {
  thread_ = std::thread([this] { run(); });
}

ProtocolReader::~ProtocolReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

void ProtocolReader::run() {
  // Refused without the right to (EPERM): the thread keeps the ordinary scheduling.
  sched_param param{};
  param.sched_priority = kRealTimePriority;
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    bool inFrame = false;
    for (CInPort* source : sources_) inFrame = source->PollProtocolOnReader() || inFrame;
    lock.lock();
    // The serial library offers no wait for received bytes: the ports are looked at often,
    // which costs little next to what a late acknowledgement costs.
    stop_.wait_for(lock, std::chrono::microseconds(inFrame ? kFramePeriodUs : kIdlePeriodUs),
                   [this] { return stopping_; });
  }
}

}  // namespace core
