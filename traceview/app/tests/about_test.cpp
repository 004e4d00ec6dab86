// Kivo's about box comes from the services server; without one there is none, and no error.
#include "kivo_test_support.h"

namespace kivo::test {
namespace {

class RecordingServices : public appservices::IAppServices {
 public:
  explicit RecordingServices(std::vector<std::string>& calls) : calls_(calls) {}
  platform::HRESULT ShowAbout(const std::string& program, const std::string& text) override {
    calls_.push_back(program + "|" + text);
    return platform::E_FAIL;  // a failing call is swallowed as well
  }
  platform::HRESULT ShowHelp(const std::string&) override { return platform::S_OK; }
  platform::HRESULT ShowDiagnostics(const std::string&) override { return platform::S_OK; }
  platform::HRESULT SelectLanguage(int32_t current, int32_t, int32_t& chosen) override {
    chosen = current;
    return platform::S_OK;
  }

 private:
  std::vector<std::string>& calls_;
};

TEST_F(KivoWindowTest, AboutAsksTheServicesServerWithTheProgramAndItsPicture) {
  start();
  std::vector<std::string> calls;
  app_->setServicesFactory([&](std::unique_ptr<appservices::IAppServices>& services) {
    services = std::make_unique<RecordingServices>(calls);
    return platform::S_OK;
  });
  frame().OnCommand(ID_APP_ABOUT);
  EXPECT_EQ(calls, std::vector<std::string>{"kivo_app_tests.EXE|#103!"});

  app_->setServicesFactory([](std::unique_ptr<appservices::IAppServices>&) { return platform::REGDB_E_CLASSNOTREG; });
  frame().OnCommand(ID_APP_ABOUT);  // nothing happens, nothing is raised
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace kivo::test
