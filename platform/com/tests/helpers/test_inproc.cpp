// An in-process server of the echo class.
#include "test_object.h"

extern "C" __attribute__((visibility("default"))) platform::HRESULT QuillaneComCreateObject(
    const platform::Guid& clsid, std::unique_ptr<platform::ComObject>& object) {
  if (clsid != com_test::kInprocClass) return platform::REGDB_E_CLASSNOTREG;
  object = std::make_unique<com_test::EchoObject>();
  return platform::S_OK;
}
