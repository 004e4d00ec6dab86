// opcsim: registers the OPC automation stand-in (libopcauto.so beside this program) and the
// simulated servers of an item file, or removes them again.
//
//   opcsim register ITEM-FILE
//   opcsim unregister ITEM-FILE
#include <cstdio>
#include <filesystem>
#include <string>

#include "opcstandin/opc_stand_in.h"
#include "platform/dynlib.h"
#include "platform/registry.h"
#include "platform/shell.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "register" && std::string(argv[1]) != "unregister")) {
    std::fputs("usage: opcsim register|unregister ITEM-FILE\n", stderr);
    return 2;
  }
  std::error_code error;
  const std::string itemFile = std::filesystem::absolute(argv[2], error).string();
  if (std::string(argv[1]) == "unregister") return opcstandin::unregisterOpcStandIn(itemFile) ? 0 : 1;
  if (!std::filesystem::exists(itemFile)) {
    std::fprintf(stderr, "opcsim: %s does not exist\n", itemFile.c_str());
    return 1;
  }
  const std::string module = platform::folderOf(platform::programPath()) + "/libopcauto.so";
  if (!opcstandin::registerOpcStandIn(module, itemFile)) {
    std::fprintf(stderr, "opcsim: %s\n", platform::registryWriteFailure().c_str());
    return 1;
  }
  std::printf("OPC.Automation -> %s\nitems: %s\n", module.c_str(), itemFile.c_str());
  return 0;
}
