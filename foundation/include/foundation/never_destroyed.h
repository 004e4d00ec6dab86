// A static object that is built at first use and never destroyed. Static objects go at process
// exit in an order nobody controls, while a shared library's last detach (and calls from other
// exit handlers) may run after them and must still find these objects intact.
#pragma once

#include <utility>

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) : value_(std::forward<Args>(args)...) {}
  ~NeverDestroyed() {}  // on purpose: value_ is never destroyed
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return value_; }

 private:
  union {
    T value_;
  };
};
