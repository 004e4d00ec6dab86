// What message dispatch keeps in a source (CInPort builds on it): the source's name, published
// to templates as $INPORT, and its pending packet: texts for one receiver that wait to be sent
// together until the packet is full, another receiver comes, or the pack timer ends.
// Owned by the document (or, for one poll, by the code that made a temporary source); window
// thread only.
#pragma once

#include <cstdint>
#include <string>

namespace core {

class DispatchDocument;

class LineSource {
 public:
  // How long a packet waits for more texts.
  static constexpr uint32_t kPackTimeMs = 10000;

  explicit LineSource(std::string name = {}) : Name(std::move(name)) {}

  std::string Name;

  // Sets the pack timer to end kPackTimeMs from now.
  void StartPackTimer();
  // Empties the pending packet and stops the pack timer.
  void ClearPending();
  // Takes other's pending packet and pack timer over; other's packet is empty then.
  void TakePacket(LineSource& other);

  // A packet is pending while it holds text.
  bool HasPendingPacket() const { return !pendingText_.empty(); }
  // The pack timer runs and has ended.
  bool PackTimerExpired() const;

  // The receiver as expanded when the first text was packed, and the texts joined by blanks.
  const std::string& pendingReceiver() const { return pendingReceiver_; }
  const std::string& pendingText() const { return pendingText_; }
  uint32_t packTimer() const { return packTimer_; }

 private:
  friend class DispatchDocument;

  std::string pendingReceiver_;
  std::string pendingText_;
  uint32_t packTimer_ = 0;  // timer token; 0 while no timer runs
};

}  // namespace core
