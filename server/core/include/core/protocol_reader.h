// Reads the serial sources that speak an intercom frame protocol on a thread of its own and
// answers their frames (ACK/NAK) at once, so that neither drawing the log nor a busy window
// thread can delay an acknowledgement past the bus's patience. Decoded frame texts and the raw
// copies of the bytes wait in each source for the window thread's next source poll, which hands
// them on as lines and writes the copies to the source's output.
//
// The thread asks for real-time scheduling (SCHED_FIFO at kRealTimePriority) where the process
// may (root, or CAP_SYS_NICE), so that busy neighbours on the processors cannot hold an
// acknowledgement back; elsewhere it runs as any thread, without a word.
//
// Made by the document when it activates and destroyed (the thread stopped and joined) before
// any of its sources closes or goes; the window thread owns it. While it runs, only its thread
// touches the sources' frame parsers and serial ports.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

class CInPort;

class ProtocolReader {
 public:
  // Between frames the ports are looked at this often; inside a frame more often still.
  static constexpr int kIdlePeriodUs = 1000;
  static constexpr int kFramePeriodUs = 250;
  // Above every ordinary thread, below the kernel's interrupt threads (50) that bring the bytes.
  static constexpr int kRealTimePriority = 20;

  explicit ProtocolReader(std::vector<CInPort*> sources);
  ~ProtocolReader();
  ProtocolReader(const ProtocolReader&) = delete;
  ProtocolReader& operator=(const ProtocolReader&) = delete;

 private:
  void run();

  std::vector<CInPort*> sources_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace core
