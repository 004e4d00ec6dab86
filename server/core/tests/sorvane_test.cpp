#include "core/sorvane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using core::ISorvane;

TEST(ParseReceiverNames, TakesTextBeforeLastBracketOfEachEntry) {
  struct Case {
    const char* reply;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"Meier[0171234567]|Schulz[0172]", {"Meier", "Schulz"}},
      {" \tMeier [x]| Team[a][b]", {"Meier ", "Team[a]"}},
      {"Plain|", {"Plain"}},
      {"", {}},
      {"|[only]|  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.names, core::ParseReceiverNames(c.reply)) << c.reply;
}

TEST(SendCommand, ChoosesKindByColonInReceiver) {
  EXPECT_EQ("[send(*|0171|text|||||)]", core::SendCommand("0171", "text"));
  EXPECT_EQ("[send(S|sms:0171|text|||||)]", core::SendCommand("sms:0171", "text"));
}

// An ISorvane served by a local server is reached through COM like the real one.
class EchoSorvane : public ISorvane {
 public:
  platform::HRESULT Execute(const std::string& command, std::string& reply) override {
    if (command == core::kReceiversQuery) reply = "Meier[1]|Schulz[2]";
    else if (command == core::kGroupsQuery) reply = "All[Meier,Schulz]";
    else if (command == "fail") return platform::E_FAIL;
    else reply = "got " + command;
    return platform::S_OK;
  }
};

TEST(CreateSorvane, ReachesServerThroughCom) {
  const std::string tag = "sorvane-core-" + std::to_string(::getpid());
  const auto folder = std::filesystem::temp_directory_path() / tag;
  std::filesystem::create_directories(folder);
  ::setenv("QUILLANE_REGISTRY", (folder / "registry.cfg").c_str(), 1);
  ::setenv("QUILLANE_NS", (tag + "/").c_str(), 1);
  ASSERT_TRUE(platform::registerLocalServer(ISorvane::CLSID, "Sorvane", {(folder / "not-started").string()}));
  platform::LocalServer server(ISorvane::CLSID, [] { return core::MakeSorvaneObject(std::make_unique<EchoSorvane>()); });
  ASSERT_TRUE(server.listen());
  std::thread serving([&] { server.run(); });

  EXPECT_EQ("got [check(Kestrova)]", core::ExecuteSorvaneCommand(core::CreateSorvane, core::kCheckCommand));
  EXPECT_EQ((std::vector<std::string>{"Meier", "Schulz", "All"}), core::GetPagingReceiverNames(core::CreateSorvane));
  try {
    core::ExecuteSorvaneCommand(core::CreateSorvane, "fail");
    ADD_FAILURE() << "no COM error";
  } catch (const platform::ComError& error) {
    EXPECT_EQ(platform::E_FAIL, error.Error());
  }
  core::CheckPagingServer(core::CreateSorvane);  // a failing or silent server is ignored here

  server.stop();
  serving.join();
  EXPECT_TRUE(core::GetPagingReceiverNames(core::CreateSorvane).empty());  // server gone
  ::unsetenv("QUILLANE_REGISTRY");
  ::unsetenv("QUILLANE_NS");
  std::filesystem::remove_all(folder);
}

}  // namespace
