// The paging server of the benchmarks: counts the commands it is given and accepts each.
#pragma once

#include <cstddef>
#include <string>

#include "core/sorvane.h"

namespace bench {

// Owned by the benchmark that made it, used on the thread that calls it.
class CountingSorvane : public core::ISorvane {
 public:
  explicit CountingSorvane(size_t& count) : count_(count) {}
  platform::HRESULT Execute(const std::string& command, std::string& reply) override {
    count_ += command.empty() ? 0 : 1;
    reply.assign(1, '1');
    return platform::S_OK;
  }

 private:
  size_t& count_;
};

}  // namespace bench
