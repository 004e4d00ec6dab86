/*
 * Tests that a module's exported entry points register and unregister its class, and that modules
 * which cannot be loaded or lack the entry point report distinct errors. Before each test the
 * fixture points QUILLANE_REGISTRY at a file in a per-process temporary folder, then removes the
 * folder afterwards, so each test works on a registry file of its own. The first test also creates
 * the object through its progid and calls its echo method before unregistering.
 */
#include "platform/self_registration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "helpers/test_object.h"
#include "platform/registry.h"

namespace {

using namespace platform;

// A registry of the test's own.
class SelfRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps concurrently running test processes apart.
    folder_ = std::filesystem::temp_directory_path() / ("com-selfreg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ::setenv("QUILLANE_REGISTRY", (folder_ / "registry.cfg").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLANE_REGISTRY");
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(SelfRegistration, ModuleRegistersAndUnregistersItself) {
  ASSERT_EQ(S_OK, registerServer(COM_TEST_INPROC));
  const std::string key = std::string(kClassesRoot) + "\\CLSID\\" + com_test::kInprocClass.toString();
  // The default value of InprocServer32 holds the module path exactly as passed to registerServer,
  // and ThreadingModel is Apartment.
  EXPECT_EQ(std::optional<std::string>(COM_TEST_INPROC), registryGetValue(key + "\\InprocServer32"));
  EXPECT_EQ(std::optional<std::string>("Apartment"), registryGetValue(key + "\\InprocServer32", "ThreadingModel"));
  std::unique_ptr<ComObject> object;
  ASSERT_EQ(S_OK, createInstance("Echo.Self.1", CLSCTX_INPROC_SERVER, object));
  Variant result;
  const Variant args[] = {Variant(1)};
  EXPECT_EQ(S_OK, object->Invoke(com_test::kEcho, args, result));
  EXPECT_EQ("echo:1", result.text());
  object.reset();

  ASSERT_EQ(S_OK, unregisterServer(COM_TEST_INPROC));
  EXPECT_FALSE(registryKeyExists(key));
  EXPECT_FALSE(registryKeyExists(std::string(kClassesRoot) + "\\Echo.Self.1"));
  // After unregistering, the class key and the progid key are both gone, and creation by class id
  // fails with REGDB_E_CLASSNOTREG.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, createInstance(com_test::kInprocClass, CLSCTX_ALL, object));
}

TEST_F(SelfRegistration, ModulesThatCannotRegisterSaySo) {
  EXPECT_EQ(E_MODULE_NOT_FOUND, registerServer((folder_ / "missing.so").string()));
  // libm loads but exports no registration entry point, which gives E_PROC_NOT_FOUND rather than
  // E_MODULE_NOT_FOUND.
  EXPECT_EQ(E_PROC_NOT_FOUND, registerServer("libm.so.6"));  // a module without the entry point
}

}  // namespace
