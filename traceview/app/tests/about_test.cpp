// Kivo's about box comes from the services server. A server that is not there is said, with how
// to register it; any other failure shows nothing.
#include "kivo_test_support.h"

#include "appservices/app_services.h"
#include "platform/com.h"
#include "platform/string_table.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"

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

// The texts of the boxes that About showed, once the window thread has shown its notices (they
// are posted to its event loop, no timer).
std::vector<std::string> shownByAbout(CMainFrame& frame) {
  platform::ui::ScriptedAnswers answers;
  frame.OnCommand(ID_APP_ABOUT);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  std::vector<std::string> texts;
  for (const auto& shown : answers.shown()) texts.push_back(shown.text);
  return texts;
}

TEST_F(KivoWindowTest, AboutAsksTheServicesServerWithTheProgramAndItsPicture) {
  start();
  std::vector<std::string> calls;
  app_->setServicesFactory([&](std::unique_ptr<appservices::IAppServices>& services) {
    services = std::make_unique<RecordingServices>(calls);
    return platform::S_OK;
  });
  EXPECT_EQ(shownByAbout(frame()), std::vector<std::string>{});
  EXPECT_EQ(calls, std::vector<std::string>{"kivo_app_tests.EXE|#103!"});

  // A server that is there but fails is its own business: nothing is shown, nothing is raised.
  for (const platform::HRESULT creation : {platform::E_FAIL, platform::E_NOINTERFACE}) {
    app_->setServicesFactory([creation](std::unique_ptr<appservices::IAppServices>&) { return creation; });
    EXPECT_EQ(shownByAbout(frame()), std::vector<std::string>{}) << std::hex << creation;
  }
  EXPECT_EQ(calls.size(), 1u);
}

// Through COM as the program creates the server, with the test's empty registry.
TEST_F(KivoWindowTest, AboutWithoutTheServicesServerSaysHowToRegisterIt) {
  start();
  const std::string notRegistered = "The services server is not registered";
  std::vector<std::string> shown = shownByAbout(frame());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with(notRegistered)) << shown[0];
  EXPECT_TRUE(shown[0].ends_with("\nappservices --register")) << shown[0];

  // Registered where an upgrade removed its module.
  ASSERT_TRUE(platform::registerInprocServer(appservices::IAppServices::CLSID, "services",
                                             (root_ / "gone" / "libappservices.so").string()));
  shown = shownByAbout(frame());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with(notRegistered)) << shown[0];

  // In the user's language.
  platform::strings().setLanguage(platform::StringTable::kGerman);
  const std::vector<std::string> german = shownByAbout(frame());
  platform::strings().setLanguage(platform::StringTable::kFrench);
  const std::vector<std::string> french = shownByAbout(frame());
  platform::strings().setLanguage(platform::StringTable::kEnglish);
  ASSERT_EQ(german.size(), 1u);
  EXPECT_TRUE(german[0].starts_with("Der Dienste-Server ist nicht registriert")) << german[0];
  ASSERT_EQ(french.size(), 1u);
  EXPECT_TRUE(french[0].starts_with(platform::utf8ToCp1252("Le serveur de services n’est pas enregistré")))
      << french[0];
}

}  // namespace
}  // namespace kivo::test
