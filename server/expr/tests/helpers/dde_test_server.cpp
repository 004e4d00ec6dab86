// dde_test_server SERVICE: a DDE server for the tests of DDE references, run as a program of its
// own. Topic "Data" offers the items "Value" (initially "42") and "LastCommand" (the last
// command executed on the topic); commands that start with "[" are accepted, others refused.
// Writes "ready" to stdout once the service is registered, then serves until it is killed.
#include <cstdio>
#include <string>

#include "foundation/dde_item.h"
#include "foundation/dde_server.h"
#include "foundation/dde_topic.h"

namespace {

class DataTopic : public CDDETopic {
 public:
  CDDEStringItem value;
  CDDEStringItem lastCommand;

  bool Execute(uint32_t, const void* data, int len) override {
    std::string command(static_cast<const char*>(data), static_cast<size_t>(len > 0 ? len : 0));
    command.resize(command.find('\0') == std::string::npos ? command.size() : command.find('\0'));
    if (command.empty() || command.front() != '[') return false;
    lastCommand.SetValue(command.c_str());
    return true;
  }
};

class TestServer : public CDDEServer {
 public:
  DataTopic data;
  bool OnCreated() override {
    data.Create("Data");
    data.value.Create("Value", false);
    data.value.SetValue("42");
    data.lastCommand.Create("LastCommand", true);
    data.AddItem(&data.value);
    data.AddItem(&data.lastCommand);
    return AddTopic(&data);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dde_test_server SERVICE\n", stderr);
    return 2;
  }
  TestServer server;
  if (!server.Create(argv[1], 0, nullptr)) return 1;
  std::puts("ready");
  std::fflush(stdout);
  for (;;) server.Pump(-1);
}
