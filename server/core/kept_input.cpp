#include "core/kept_input.h"

#include <algorithm>
#include <utility>

namespace core {

KeptInput::KeptInput(size_t limit) : limit_(limit) {}

void KeptInput::setLineEnd(std::string end) {
  if (end.empty()) end = "\n";
  if (end == lineEnd_) return;
  lineEnd_ = std::move(end);
  window_.clear();  // where the stream stands is not known for another line end
}

void KeptInput::keep(std::string_view bytes) {
  for (;;) {
    if (losing_) {
      // Room again once a quarter of the bound is free; until then everything goes.
      if (size() > limit_ - limit_ / 4) {
        lost_ += bytes.size();
        follow(bytes);
        return;
      }
      const size_t cut = restOfCutLine(bytes);
      lost_ += cut;
      bytes.remove_prefix(cut);
      if (window_ != lineEnd_) return;  // the line cut off goes on in the next bytes
      losing_ = false;
      window_.clear();
    }
    if (bytes.empty()) return;
    const size_t room = limit_ > size() ? limit_ - size() : 0;
    const std::string_view fits = bytes.substr(0, room);
    if (at_ > 0 && at_ >= bytes_.size() / 2) {
      bytes_.erase(0, at_);
      at_ = 0;
    }
    bytes_.append(fits);
    bytes.remove_prefix(fits.size());
    if (bytes.empty()) return;
    startLosing();
  }
}

void KeptInput::startLosing() {
  losing_ = true;
  const std::string_view kept = pending();
  const size_t end = kept.rfind(lineEnd_);
  // Without a line end among the bytes kept (no line ends at all, it seems) nothing is cut.
  if (end == std::string_view::npos) return;
  const size_t whole = end + lineEnd_.size();
  lost_ += kept.size() - whole;
  // The stream stands where the first line dropped began: at a line start, then its kept part.
  window_ = lineEnd_;
  follow(kept.substr(whole));
  bytes_.resize(at_ + whole);
}

size_t KeptInput::restOfCutLine(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (window_ == lineEnd_) return i;
    follow(bytes.substr(i, 1));
  }
  return bytes.size();
}

void KeptInput::follow(std::string_view bytes) {
  const size_t width = lineEnd_.size();
  if (bytes.size() >= width) {
    window_.assign(bytes.substr(bytes.size() - width));
    return;
  }
  window_.append(bytes);
  if (window_.size() > width) window_.erase(0, window_.size() - width);
}

void KeptInput::take(size_t count) {
  at_ += std::min(count, size());
  if (at_ == bytes_.size()) {
    bytes_.clear();
    at_ = 0;
  }
}

uint64_t KeptInput::takeLost() { return std::exchange(lost_, 0); }

}  // namespace core
