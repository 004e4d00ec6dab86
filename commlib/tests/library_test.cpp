// The library itself: banner, attach and detach, and the shared object's exports and version.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "commlib/vesk3260.h"
#include "foundation/number_utils.h"
#include "library.h"
#include "platform/clock.h"
#include "platform/pseudo_terminal.h"
#include "platform/testing/temp_dir.h"
#include "serial_test_fixture.h"

namespace {

using serial_test::record;
using serial_test::SerialTest;

TEST(VeskGetDllInfo, CopiesTheBannerCutToSize) {
  char buffer[128];
  EXPECT_EQ(VeskGetDllInfo(buffer, 7), 6);
  EXPECT_STREQ(buffer, "Vesk/W");
  EXPECT_EQ(VeskGetDllInfo(buffer, sizeof buffer), 32);
  EXPECT_STREQ(buffer, "Vesk/WNT V6.40.001 * 22-Jan-2007");
  EXPECT_EQ(VeskGetDllInfo(buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(VeskGetDllInfo(buffer, 0), 0);
  EXPECT_EQ(VeskGetDllInfo(nullptr, 10), 0);
}

using LibraryAttach = SerialTest;

TEST_F(LibraryAttach, CountsAttachesAndClosesPortsAtTheLastDetach) {
  ASSERT_EQ(vesk::libraryAttachCount(), 1);  // the library's own load
  auto line = fakeCom(1);
  open(record(1));
  vesk::libraryAttach();
  EXPECT_EQ(vesk::libraryAttachCount(), 2);
  vesk::libraryDetach();
  EXPECT_EQ(vesk::libraryAttachCount(), 1);
  EXPECT_TRUE(line->isOpen());
  vesk::libraryDetach();
  EXPECT_EQ(vesk::libraryAttachCount(), 0);
  EXPECT_FALSE(line->isOpen());  // the last detach closed it
  EXPECT_EQ(SerSendReady(1), 0);
  vesk::libraryDetach();  // with the count at 0: nothing
  EXPECT_EQ(vesk::libraryAttachCount(), 0);
  vesk::libraryAttach();  // a new first attach prepares the families again
  EXPECT_EQ(vesk::libraryAttachCount(), 1);
  EXPECT_EQ(open(record(1)), 1);
}

TEST(LibraryAttachTime, FirstAttachLeavesFrozenTime) {
  platform::FakeTickSource ticks(1000);
  const uint32_t frozen = TimerLock();
  ticks.advance(5000);
  EXPECT_EQ(TimerTimeout(frozen + 1), 0);
  vesk::libraryAttach();  // not the first: time stays frozen
  EXPECT_EQ(TimerTimeout(frozen + 1), 0);
  vesk::libraryDetach();
  vesk::libraryDetach();
  vesk::libraryAttach();
  EXPECT_EQ(TimerTimeout(frozen + 1), 1);
  EXPECT_EQ(vesk::libraryAttachCount(), 1);
}

std::set<std::string> exportedFunctions(const std::string& library) {
  std::set<std::string> names;
  FILE* nm = ::popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
  if (nm == nullptr) return names;
  std::array<char, 512> line;
  while (std::fgets(line.data(), line.size(), nm) != nullptr) {
    char type = 0;
    char name[256];
    if (std::sscanf(line.data(), "%*s %c %255s", &type, name) == 2) names.insert(name);
  }
  ::pclose(nm);
  return names;
}

TEST(LibraryFile, ExportsEveryFunctionOfEveryFamilyAndNothingElse) {
  const std::set<std::string> expected = {
      "TimerStart", "TimerStartInterval", "TimerTimeout", "TimerLock", "TimerUnlock", "TimerGetResolution",
      "SerOpen", "SerClose", "SerSetParams", "SerGetParams", "SerSendChar", "SerSendBuffer", "SerSendReady",
      "SerSendDone", "SerSendFlush", "SerReceiveReady", "SerReceiveChar", "SerReceiveNext", "SerReceiveLast",
      "SerReceiveBuffer", "SerReceiveFlush", "SerControl", "SerState", "SerGetInfo", "SerGetVersion", "SerGetChip",
      "SerGetHardwareInfo", "SerLineMonitorOn", "SerLineMonitor",
      "ModemOpen", "ModemConnectSer", "ModemDisconnectSer", "ModemClose", "ModemSendCommand", "ModemPoll",
      "ModemFlushCommand", "ModemSendCommandDone", "ModemResult", "ModemResultReset", "ModemResultTriggered",
      "ModemSetUserPrompt", "ModemResponse",
      "ParOpen", "ParClose", "ParSendChar", "ParSendBuffer", "ParState", "ParControl", "ParDirectIn", "ParReadChar",
      "ParDirectState", "ParDirectOut", "ParDirectSetState", "ParSetDataDirection", "ParGetHardwareInfo",
      "ParGetInfo", "ParGetVersion",
      "BufferNew", "BufferFree", "BufferReset", "BufferPut", "BufferGet", "BufferNext", "BufferEmpty", "BufferFull",
      "BufferOverflow", "BufferGetLength", "BufferRemain", "BufferGetPos", "BufferSetPos", "BufferGetSize",
      "BufferSetSize", "BufferSetLength", "BufferGetData", "BufferSetData", "BufferGetStation", "BufferSetStation",
      "Crc16SetPolynom", "Crc16Reset", "Crc16Build", "Crc16Get",
      "VeskGetDllInfo"};
  EXPECT_EQ(exportedFunctions(VESK3260_SO_PATH), expected);
}

// A loaded copy of the real shared library. It stays mapped after dlclose (as it stays for a
// program until exit): its trace client is never destroyed, by design, and would otherwise
// read as a leak.
class LoadedLibrary {
 public:
  LoadedLibrary() : handle_(::dlopen(VESK3260_SO_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
  ~LoadedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  bool loaded() const { return handle_ != nullptr; }
  template <class Function>
  Function* find(const char* name) const {
    return reinterpret_cast<Function*>(::dlsym(handle_, name));
  }

 private:
  void* handle_;
};

TEST(LibraryFile, LoadsAndAnswersThroughItsExports) {
  LoadedLibrary library;
  ASSERT_TRUE(library.loaded()) << ::dlerror();
  auto* info = library.find<int32_t(char*, int32_t)>("VeskGetDllInfo");
  auto* version = library.find<int32_t()>("SerGetVersion");
  auto* resolution = library.find<uint32_t()>("TimerGetResolution");
  auto* open = library.find<int32_t(SerialParams*, uint32_t*)>("SerOpen");
  ASSERT_TRUE(info && version && resolution && open);
  char banner[64];
  EXPECT_EQ(info(banner, sizeof banner), 32);
  EXPECT_STREQ(banner, "Vesk/WNT V6.40.001 * 22-Jan-2007");
  EXPECT_EQ(version(), 1300);
  EXPECT_EQ(resolution(), 55u);
  SerialParams p = record(34);
  uint32_t error = 0;
  EXPECT_EQ(open(&p, &error), 0);
  EXPECT_EQ(error, kSerBadPort);
}

TEST(LibraryFile, CarriesItsFileVersionForStartUpChecks) {
  FixedFileInfo info;
  ASSERT_TRUE(GetFixedFileInfo(VESK3260_SO_PATH, info));
  EXPECT_EQ(info.dwFileVersionMS, 0x00060028u);  // 6.40
  EXPECT_EQ(info.dwFileVersionLS, 1u);
  EXPECT_EQ(GetFileVersionCode(VESK3260_SO_PATH), 640);
  EXPECT_GE(GetFileVersionNumber(VESK3260_SO_PATH), 5.0f);
  EXPECT_EQ(GetFileVersionString(VESK3260_SO_PATH, "FileVersion"), "6.40.001");
  EXPECT_EQ(GetFileVersionString(VESK3260_SO_PATH, "OriginalFilename"), "libvesk3260.so");
}

// Loads the library, opens COM9 through it, sends a byte, unloads it, and does it all again;
// says what went wrong, or nothing.
std::string reloadAndReopenPort9(platform::PseudoTerminal& device) {
  const auto openPort9 = [](void* library) {
    auto* open = reinterpret_cast<int32_t (*)(SerialParams*, uint32_t*)>(::dlsym(library, "SerOpen"));
    auto* sendChar = reinterpret_cast<int32_t (*)(int32_t, uint8_t)>(::dlsym(library, "SerSendChar"));
    if (open == nullptr || sendChar == nullptr) return std::string("exports missing");
    SerialParams p = record(9);
    uint32_t error = 0;
    const int32_t port = open(&p, &error);
    if (port != 9 || error != 0) return "SerOpen gave " + std::to_string(port) + ", error " + std::to_string(error);
    sendChar(9, 'x');
    return std::string();
  };
  for (int load = 1; load <= 2; ++load) {
    const std::string which = "load " + std::to_string(load) + ": ";
    void* library = ::dlopen(VESK3260_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return which + ::dlerror();
    if (std::string problem = openPort9(library); !problem.empty()) return which + problem;
    if (device.receive(1) != "x") return which + "the port's writer sent nothing";
    ::dlclose(library);
    if (void* still = ::dlopen(VESK3260_SO_PATH, RTLD_NOW | RTLD_NOLOAD)) {
      ::dlclose(still);
      return which + "the library stays in the process after its unload";
    }
  }
  return std::string();
}

// A program may unload the library and load it again. The unload detaches for the last time,
// closing every port and ending its writer thread, and takes the library out of the process
// whatever the loading thread did with it (opening a port reads the ports file), so that the
// next load starts afresh and opens the same port again.
TEST(LibraryFile, UnloadClosesItsPortsSoThatTheNextLoadOpensThemAgain) {
  // In a process of its own: this one may hold the library for good already (LoadedLibrary),
  // and the leak checker would count what the unmapped library never freed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::PseudoTerminal device;
  platform::TempDir folder("vesk_reload");
  folder.write("ports.cfg", "[Ports]\nCOM9=" + device.slavePath() + "\n");
  ::setenv("QUILLANE_PORTS", folder.file("ports.cfg").c_str(), 1);
  EXPECT_EXIT(
      {
        const std::string problem = reloadAndReopenPort9(device);
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::_Exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("QUILLANE_PORTS");
}

}  // namespace
