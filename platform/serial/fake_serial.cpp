/*
 * Serial lines held in memory for tests. ScopedFakeSerialDevices registers a FakeSerialLine per
 * path in one process-wide table, and detail::openFakeDevice looks a path up there while a scope
 * is alive and opens a FakeSerialDevice on that line. The device and the test share the line
 * through a shared_ptr, and every access holds the line's mutex. The test feeds input, modem
 * status, errors and refusals through the line's setters and reads back settings, signals and
 * written bytes. A line has at most one open device, and write() blocks on changed_ while output
 * is held.
 */
#include "platform/fake_serial.h"

#include <algorithm>
#include <map>

#include "fake_registry.h"

namespace platform {

// The device end of a FakeSerialLine. Owned by the port that opened it.
class FakeSerialDevice final : public SerialDevice {
 public:
  explicit FakeSerialDevice(std::shared_ptr<FakeSerialLine> line) : line_(std::move(line)) {}

  // The open count grows on each open. A reopen clears a hang-up and a permanent interrupt, but
  // queued input and written bytes carry over.
  static OpenResult open(std::shared_ptr<FakeSerialLine> line) {
    std::lock_guard lock(line->mutex_);
    if (line->open_) return {nullptr, OpenStatus::Busy};
    line->open_ = true;
    ++line->opens_;
    line->interruptedForever_ = false;
    line->hungUp_ = false;
    return {std::make_unique<FakeSerialDevice>(line), OpenStatus::Ok};
  }
  ~FakeSerialDevice() override {
    std::lock_guard lock(line_->mutex_);
    line_->open_ = false;
  }

  bool setQueueSizes(uint32_t input, uint32_t output) override {
    std::lock_guard lock(line_->mutex_);
    if (line_->refuseQueueSizes_) return false;
    line_->inputQueue_ = input;
    line_->outputQueue_ = output;
    return true;
  }

  bool applySettings(const LineSettings& settings) override {
    std::lock_guard lock(line_->mutex_);
    // A baud rate of 0 is refused just as when refuseSettings_ is set.
    if (line_->refuseSettings_ || settings.baud == 0) return false;
    line_->settings_ = settings;
    return true;
  }

  // Never blocks: it takes what is queued, up to the buffer's size, so 3 queued bytes and an
  // 8-byte buffer return 3, and an empty queue returns 0.
  int32_t read(std::span<uint8_t> buffer) override {
    std::lock_guard lock(line_->mutex_);
    if (line_->failReads_ || line_->hungUp_) return -1;
    const size_t n = std::min(buffer.size(), line_->input_.size());
    std::copy_n(line_->input_.begin(), n, buffer.begin());
    line_->input_.erase(0, n);
    return static_cast<int32_t>(n);
  }

  // While output is held, the bytes wait in writing_, where heldBytes, outputCount and
  // writeWaiting see them. They join written_ only when released with no hang-up or interrupt;
  // either way writing_ is cleared and the waiters are woken.
  bool write(std::span<const uint8_t> bytes) override {
    std::unique_lock lock(line_->mutex_);
    // The count is snapshotted so that only interruptWrite calls made after this write began end
    // it, unless forever is set.
    const uint64_t interrupts = line_->interrupts_;
    line_->writing_.assign(bytes.begin(), bytes.end());
    line_->changed_.wait(lock, [&] {
      return !line_->holdOutput_ || line_->hungUp_ || line_->interrupts_ != interrupts || line_->interruptedForever_;
    });
    const bool interrupted = line_->interrupts_ != interrupts || line_->interruptedForever_ || line_->hungUp_;
    if (!interrupted) line_->written_ += line_->writing_;
    line_->writing_.clear();
    line_->changed_.notify_all();
    return !interrupted;
  }

  // Never blocks. Held output takes 0 bytes, but a set writeRoom_ alone decides and is used up
  // across calls: with room 5, writes of 3 and then 4 take 3 and then 2.
  int32_t writeSome(std::span<const uint8_t> bytes) override {
    std::lock_guard lock(line_->mutex_);
    if (line_->hungUp_ || line_->interruptedForever_) return -1;
    size_t n = line_->holdOutput_ ? 0 : bytes.size();
    if (line_->writeRoom_) {
      n = std::min(bytes.size(), *line_->writeRoom_);
      *line_->writeRoom_ -= n;
    }
    line_->written_.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int32_t>(n);
  }

  void interruptWrite(bool forever) override {
    std::lock_guard lock(line_->mutex_);
    // The count goes up rather than a flag being set, so each write blocked with an older snapshot
    // wakes and fails.
    ++line_->interrupts_;
    if (forever) line_->interruptedForever_ = true;
    line_->changed_.notify_all();
  }

  bool writeWaiting() override {
    std::lock_guard lock(line_->mutex_);
    return !line_->writing_.empty() && line_->holdOutput_;
  }

  bool hungUp() override {
    std::lock_guard lock(line_->mutex_);
    return line_->hungUp_;
  }

  uint32_t inputCount() override {
    std::lock_guard lock(line_->mutex_);
    return static_cast<uint32_t>(line_->input_.size());
  }
  // Counts only the bytes of a blocked write(); bytes taken by writeSome never show here.
  uint32_t outputCount() override {
    std::lock_guard lock(line_->mutex_);
    return static_cast<uint32_t>(line_->writing_.size());
  }
  void purge(bool input, bool output) override {
    std::lock_guard lock(line_->mutex_);
    if (input) line_->input_.clear();
    // An output purge is only counted; it leaves a held write in place.
    if (output) ++line_->outputPurges_;
  }

  void setRts(bool on) override { set(line_->rts_, on); }
  void setDtr(bool on) override { set(line_->dtr_, on); }
  void setBreak(bool on) override { set(line_->break_, on); }
  ModemStatus modemStatus() override {
    std::lock_guard lock(line_->mutex_);
    ModemStatus status = line_->status_;
    // present is set to true whatever the test set.
    status.present = true;
    return status;
  }
  LineCounters counters() override {
    std::lock_guard lock(line_->mutex_);
    return line_->counters_;
  }
  void flow(FlowAction action) override {
    std::lock_guard lock(line_->mutex_);
    line_->flowActions_.push_back(action);
  }

 private:
  void set(bool& field, bool on) {
    std::lock_guard lock(line_->mutex_);
    field = on;
  }

  std::shared_ptr<FakeSerialLine> line_;
};

namespace {

// active gates lookups, so a path resolves to a fake only while a ScopedFakeSerialDevices lives.
struct Registry {
  std::mutex mutex;
  bool active = false;
  std::map<std::string, std::shared_ptr<FakeSerialLine>> lines;
};

Registry& registry() {
  // This static local is built on first use, so it exists before any scope or open touches it.
  static Registry instance;
  return instance;
}

}  // namespace

// ---- FakeSerialLine ----

void FakeSerialLine::deliver(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  input_ += bytes;
}

void FakeSerialLine::setModemStatus(const ModemStatus& status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

// Counts are added to the existing ones, so repeated calls accumulate.
void FakeSerialLine::addLineErrors(const LineCounters& more) {
  std::lock_guard lock(mutex_);
  counters_.overrun += more.overrun;
  counters_.bufferOverrun += more.bufferOverrun;
  counters_.parity += more.parity;
  counters_.frame += more.frame;
  counters_.breaks += more.breaks;
}

void FakeSerialLine::setRefuseSettings(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseSettings_ = refuse;
}

void FakeSerialLine::setRefuseQueueSizes(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseQueueSizes_ = refuse;
}

void FakeSerialLine::setFailReads(bool fail) {
  std::lock_guard lock(mutex_);
  failReads_ = fail;
}

void FakeSerialLine::setHoldOutput(bool hold) {
  std::lock_guard lock(mutex_);
  // Waking the waiters lets a blocked write re-check its condition once output is released.
  holdOutput_ = hold;
  changed_.notify_all();
}

void FakeSerialLine::setWriteRoom(size_t room) {
  std::lock_guard lock(mutex_);
  writeRoom_ = room;
}

void FakeSerialLine::hangUp() {
  std::lock_guard lock(mutex_);
  // A hang-up wakes a blocked write, which then fails. Later reads, writes and writeSome calls
  // also fail until the next open clears it.
  hungUp_ = true;
  changed_.notify_all();
}

std::string FakeSerialLine::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

size_t FakeSerialLine::heldBytes() const {
  std::lock_guard lock(mutex_);
  return writing_.size();
}

LineSettings FakeSerialLine::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

bool FakeSerialLine::rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

bool FakeSerialLine::dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

bool FakeSerialLine::breakOn() const {
  std::lock_guard lock(mutex_);
  return break_;
}

uint32_t FakeSerialLine::inputQueueSize() const {
  std::lock_guard lock(mutex_);
  return inputQueue_;
}

uint32_t FakeSerialLine::outputQueueSize() const {
  std::lock_guard lock(mutex_);
  return outputQueue_;
}

std::vector<FlowAction> FakeSerialLine::flowActions() const {
  std::lock_guard lock(mutex_);
  return flowActions_;
}

int FakeSerialLine::outputPurges() const {
  std::lock_guard lock(mutex_);
  return outputPurges_;
}

bool FakeSerialLine::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

int FakeSerialLine::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

// ---- ScopedFakeSerialDevices ----

ScopedFakeSerialDevices::ScopedFakeSerialDevices() {
  std::lock_guard lock(registry().mutex);
  registry().active = true;
  // Lines from an earlier scope are dropped so that they cannot be found in this one.
  registry().lines.clear();
}

ScopedFakeSerialDevices::~ScopedFakeSerialDevices() {
  std::lock_guard lock(registry().mutex);
  registry().active = false;
  // Devices that are still open keep their line through their own shared_ptr after the table lets
  // go of it.
  registry().lines.clear();
}

std::shared_ptr<FakeSerialLine> ScopedFakeSerialDevices::add(const std::string& path) {
  auto line = std::make_shared<FakeSerialLine>();
  std::lock_guard lock(registry().mutex);
  // Adding the same path again replaces the line; devices already open on the old line keep using
  // it.
  registry().lines[path] = line;
  return line;
}

std::optional<OpenResult> detail::openFakeDevice(const std::string& path) {
  std::shared_ptr<FakeSerialLine> line;
  {
    // The registry lock is released before FakeSerialDevice::open takes the line's lock, so the
    // two locks are never held together.
    std::lock_guard lock(registry().mutex);
    if (!registry().active) return std::nullopt;
    const auto found = registry().lines.find(path);
    if (found == registry().lines.end()) return std::nullopt;
    line = found->second;
  }
  return FakeSerialDevice::open(std::move(line));
}

}  // namespace platform
