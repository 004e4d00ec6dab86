/*
 * Checks that SendCommand picks its command kind from the receiver, and that CreateSorvane reaches
 * an ISorvane served by a local server in this process. The server runs on its own thread between
 * listen and stop. ExecuteSorvaneCommand turns a failed call into a ComError, while
 * ImmediatePagingQuery passes the failure to its reply callback.
 */
#include "core/sorvane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using core::ISorvane;

TEST(SendCommand, ChoosesKindByColonInReceiver) {
  // Without a colon the kind is "*"; with "sms:" it is "S", and the receiver keeps its prefix.
  EXPECT_EQ("[send(*|0171|text|||||)]", core::SendCommand("0171", "text"));
  EXPECT_EQ("[send(S|sms:0171|text|||||)]", core::SendCommand("sms:0171", "text"));
}

// An ISorvane served by a local server is reached through COM like the real one.
class EchoSorvane : public ISorvane {
 public:
  platform::HRESULT Execute(const std::string& command, std::string& reply) override {
    // Two queries get fixed lists, "fail" gets E_FAIL with no reply, and anything else comes back
    // behind "got ".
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
  // The listed path never exists; the server below runs in this process instead.
  ASSERT_TRUE(platform::registerLocalServer(ISorvane::CLSID, "Sorvane", {(folder / "not-started").string()}));
  platform::LocalServer server(ISorvane::CLSID, [] { return core::MakeSorvaneObject(std::make_unique<EchoSorvane>()); });
  ASSERT_TRUE(server.listen());
  // run blocks until stop, so it needs a thread of its own.
  std::thread serving([&] { server.run(); });

  EXPECT_EQ("got [check(Kestrova)]", core::ExecuteSorvaneCommand(core::CreateSorvane, core::kCheckCommand));
  EXPECT_EQ("Meier[1]|Schulz[2]", core::ExecuteSorvaneCommand(core::CreateSorvane, core::kReceiversQuery));
  try {
    core::ExecuteSorvaneCommand(core::CreateSorvane, "fail");
    ADD_FAILURE() << "no COM error";
  } catch (const platform::ComError& error) {
    EXPECT_EQ(platform::E_FAIL, error.Error());
  }
  // Asked at once, a query gives the failure as its result, and one nobody reads is dropped.
  const core::PagingQuery query = core::ImmediatePagingQuery(core::CreateSorvane);
  std::vector<std::pair<platform::HRESULT, std::string>> results;
  const core::PagingReply record = [&results](platform::HRESULT hr, const std::string& reply) {
    results.emplace_back(hr, reply);
  };
  query(core::kGroupsQuery, record);
  query("fail", record);
  // With no callback the failure goes nowhere, so results holds three entries and not four.
  query("fail", nullptr);

  server.stop();
  serving.join();
  // The server has stopped, so only failure is checked, not which code.
  query(core::kReceiversQuery, record);  // server gone
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ(std::make_pair(platform::S_OK, std::string("All[Meier,Schulz]")), results[0]);
  EXPECT_EQ(std::make_pair(platform::E_FAIL, std::string()), results[1]);
  EXPECT_TRUE(platform::failed(results[2].first));
  EXPECT_EQ("", results[2].second);
  ::unsetenv("QUILLANE_REGISTRY");
  ::unsetenv("QUILLANE_NS");
  std::filesystem::remove_all(folder);
}

}  // namespace
