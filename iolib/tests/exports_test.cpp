// The shared library as a program meets it: its exports by name, and its drivers and MIRK.CFG
// found beside it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "iolib/pendra32.h"
#include "platform/dynlib.h"
#include "platform/testing/temp_dir.h"

namespace {

// Tests the built shared library as a program loads it: each exported name resolves, an internal
// symbol does not, and a copy placed in a fresh folder finds its MIRK.CFG and driver beside
// itself.
TEST(Pendra32Library, ExportsEveryFunctionByItsName) {
  auto library = platform::DynamicLibrary::open(PENDRA32_SO_PATH);
  ASSERT_TRUE(library) << library.error();
  for (const char* name :
       {"PendraOpen", "PendraClose", "PendraState", "PendraGetFirstService", "PendraGetNextService",
        "PendraServiceGetName", "PendraServiceGetNumberInputs", "PendraServiceGetNumberOutputs",
        "PendraServiceGetInfo", "PendraServiceConfig", "PendraServiceOpen", "PendraServiceClose",
        "PendraServiceState", "PendraIsInputAvailable", "PendraIsOutputAvailable", "PendraGetInput",
        "PendraGetOutput", "PendraSetOutput", "PendraSetOutputImpulse", "PendraGetInputDelayTime",
        "PendraGetInputMonoTime", "PendraSetInputDelayTime", "PendraSetInputMonoTime", "PendraConfig",
        "PendraInstall", "PendraUninstall", "PendraServiceInstalled", "ImpulseTimerProc"}) {
    EXPECT_NE(library.symbol(name), nullptr) << name;
  }
  // The mangled name of PendraLibrary::open; finding it would mean internal symbols are visible
  // from outside.
  EXPECT_EQ(library.symbol("_ZN6pendra13PendraLibrary4openEv"), nullptr) << "internals stay hidden";
}

TEST(Pendra32Library, FindsDriversAndConfigurationBesideItself) {
  const platform::TempDir folder("pendra.bin");
  const std::string dir = folder.path().string();
  // The copy makes this folder the library's own, so only the fallback to that folder can find the
  // files.
  std::filesystem::copy_file(PENDRA32_SO_PATH, dir + "/libpendra32.so");
  std::filesystem::copy_file(SIMIO_IOS_PATH, dir + "/SIMIO.IOS");
  std::ofstream(dir + "/MIRK.CFG") << "[Pendra]\nService1=SIMIO\n";
  // SIMIO reports the name from this file, so reading back "Beside" shows this driver file was the
  // one loaded.
  std::ofstream(dir + "/SIMIO.state") << "[Simio]\nName=Beside\n";
  // Without the variable, start falls back to the library's own folder.
  unsetenv("PENDRA32_DIR");
  {
    auto library = platform::DynamicLibrary::open(dir + "/libpendra32.so");
    ASSERT_TRUE(library) << library.error();
    const auto open = library.function<int (*)()>("PendraOpen");
    const auto getName = library.function<int (*)(uint32_t, char*, int)>("PendraServiceGetName");
    const auto close = library.function<void (*)()>("PendraClose");
    ASSERT_TRUE(open && getName && close);
    EXPECT_EQ(open(), 0);
    char name[16] = "";
    // Handle 0 names slot 0, since the slot is taken from the handle's top bits.
    getName(0, name, sizeof name);
    EXPECT_STREQ(name, "Beside");
    close();
  }
}

}  // namespace
