// The class both test servers serve: method 1 echoes its arguments as text, method 2 returns
// the serving process's id, and it implements one interface of its own besides IDispatch.
#pragma once

#include <unistd.h>

#include "platform/com.h"

namespace com_test {

inline const platform::Guid kInprocClass = platform::guidFromString("{6F1C2A10-0000-4000-8000-00000000A001}");
inline const platform::Guid kLocalClass = platform::guidFromString("{6F1C2A10-0000-4000-8000-00000000A002}");
inline const platform::Guid kEchoInterface = platform::guidFromString("{6F1C2A10-0000-4000-8000-00000000B001}");
inline constexpr int32_t kEcho = 1;
inline constexpr int32_t kProcessId = 2;

class EchoObject : public platform::ComObject {
 public:
  platform::HRESULT QueryInterface(const platform::Guid& iid) override {
    return iid == kEchoInterface || iid == platform::IID_IDispatch || iid == platform::IID_IUnknown
               ? platform::S_OK
               : platform::E_NOINTERFACE;
  }
  platform::HRESULT Invoke(int32_t dispid, std::span<const platform::Variant> args,
                           platform::Variant& result) override {
    if (dispid == kProcessId) {
      result = static_cast<int32_t>(::getpid());
      return platform::S_OK;
    }
    if (dispid != kEcho) return platform::DISP_E_MEMBERNOTFOUND;
    std::string text = "echo";
    for (const auto& arg : args) text += ":" + arg.toText();
    result = text;
    return platform::S_OK;
  }
};

}  // namespace com_test
