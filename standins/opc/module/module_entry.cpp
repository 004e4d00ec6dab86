// libopcauto.so: the in-process server of "OPC.Automation", and the hook that scripts it.
#include "opcauto/opc_automation.h"
#include "opcstandin/opc_stand_in.h"

extern "C" __attribute__((visibility("default"))) platform::HRESULT QuillaneComCreateObject(
    const platform::Guid& clsid, std::unique_ptr<platform::ComObject>& object) {
  if (clsid != opcauto::CLSID_OPCServer) return platform::REGDB_E_CLASSNOTREG;
  object = opcstandin::createAutomationObject();
  return platform::S_OK;
}

extern "C" __attribute__((visibility("default"))) int QuillaneOpcControl(const char* command) {
  return opcstandin::control(command);
}
