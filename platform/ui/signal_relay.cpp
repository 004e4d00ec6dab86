/*
 * Relays signals through a self-pipe: onSignal writes each signal number as one byte, and a
 * notifier on the read end calls the handler on the window thread, one byte at a time.
 */
#include "platform/ui/signal_relay.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace platform::ui {
namespace {

// The handler can reach nothing but this.
int relayPipe[2] = {-1, -1};

void onSignal(int signal) {
  // One byte holds signal numbers up to 255; the reader decodes it as unsigned.
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(relayPipe[1], &byte, 1);
}

}  // namespace

SignalRelay::SignalRelay(std::initializer_list<int> numbers, std::function<void(int)> handler)
    : handler_(std::move(handler)) {
  ::signal(SIGPIPE, SIG_IGN);
  // The pipe is made once per process and is nonblocking. If it cannot be made, no signal handler
  // is installed.
  if (relayPipe[0] < 0 && ::pipe2(relayPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : numbers) ::sigaction(signal, &action, nullptr);
  notifier_ = std::make_unique<QSocketNotifier>(relayPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char bytes[16];
    ssize_t count;
    // The loop drains every pending byte until read fails on the empty nonblocking pipe.
    while ((count = ::read(relayPipe[0], bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < count; ++i) handler_(static_cast<unsigned char>(bytes[i]));
    }
  });
}

SignalRelay::~SignalRelay() = default;

}  // namespace platform::ui
