// OPC references against the OPC automation stand-in, loaded in-process through the registry as
// any "OPC.Automation" would be. Each test writes its own item file and registry; data changes
// are raised only when a test polls the stand-in.
#include "expr/opc_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "expr/data_value_storage.h"
#include "expr/live_process_data.h"
#include "opcstandin/opc_stand_in.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/locale.h"
#include "platform/testing/temp_dir.h"

using namespace expr;

namespace {

constexpr char kItems[] = R"([Settings]
PollMs=0
[Servers]
Server1=Quillane.Demo.1
Server2=Quillane.Legacy.1
Server3=Quillane.Refusing.1
Server4=Quillane.Current.3
[Quillane.Demo.1]
VersionIndependentProgID=Quillane.Demo
Nodes=plant1
[Quillane.Demo.1 Items]
Plant.Boiler.Temperature=R8,21.5
Plant.Boiler.Levels=R8[],1.5;2.5
Plant.Pump.Speed=I4,1450
Plant.Pump.Name=BSTR,Feed pump
Plant.Sensor.Broken=R8,0
Plant.Valve.Locked=BOOL,0
Plant.Line.Counter=I4,7
[Quillane.Demo.1 ItemIDs]
Plant.Line.Counter=PLC1:DB10.DBD4
[Quillane.Demo.1 Failures]
Plant.Sensor.Broken=Read
Plant.Valve.Locked=Write
[Quillane.Legacy.1 Items]
Hall.Door=BOOL,-1
[Quillane.Current.3]
VersionIndependentProgID=Quillane.Current
[Quillane.Current.3 Items]
A=I4,3
[Quillane.Refusing.1]
Refuse=1
[Quillane.Refusing.1 Items]
X=I4,1
)";

class OpcReferences : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUILLANE_REGISTRY", (folder_ / "registry.cfg").c_str(), 1);
    itemFile_ = (folder_ / "items.cfg").string();
    std::ofstream(itemFile_) << kItems;
    ASSERT_TRUE(opcstandin::registerOpcStandIn(OPCAUTO_MODULE, itemFile_));
    module_ = platform::DynamicLibrary::open(OPCAUTO_MODULE);
    control_ = module_.function<opcstandin::ControlFunction>(opcstandin::kControlSymbol);
    ASSERT_NE(control_, nullptr);
    ASSERT_EQ(0, control("load " + itemFile_));
    store_.SetProcessData(live_);
  }
  void TearDown() override {
    store_.SetProcessData(nullptr);
    live_.reset();
    ::unsetenv("QUILLANE_REGISTRY");
  }

  int control(const std::string& command) { return control_(command.c_str()); }
  std::string eval(std::string_view expression) {
    std::string result, error;
    return store_.Evaluate(expression, result, &error) ? result : "ERROR " + error;
  }
  COpcClient& client() { return live_->opcClient(); }

  platform::TempDir temp_{"opc-test"};
  std::filesystem::path folder_ = temp_.path();
  std::string itemFile_;
  platform::DynamicLibrary module_;
  opcstandin::ControlFunction control_ = nullptr;
  std::shared_ptr<LiveProcessData> live_ = std::make_shared<LiveProcessData>();
  CDataValueStorage store_;
};

TEST_F(OpcReferences, ReadsGiveValuesAndFailuresTheirTexts) {
  struct Case {
    const char* expression;
    const char* value;
    const char* error;  // "$ERROR" after the evaluation
  };
  const Case cases[] = {
      {"OPC('Quillane.Demo','Plant.Boiler.Temperature')", "21.5", ""},
      {"OPC('Quillane.Demo','Plant.Pump.Name')", "Feed pump", ""},
      {"OPC('Quillane.Demo','Plant.Valve.Locked')", "0", ""},
      {"OPC('Quillane.Demo','Plant.Boiler.Levels')", "?ARRAY?", ""},
      // Known only by browsing its branch: added by its browsed item ID.
      {"OPC('Quillane.Demo','Plant.Line.Counter')", "7", ""},
      // Reached only by the versioned ProgID that CurVer names.
      {"OPC('Quillane.Current','A')", "3", ""},
      // No CurVer registered: connected as ProgID + ".1".
      {"OPC('Quillane.Legacy','Hall.Door')", "-1", ""},
      {"OPC('Quillane.Demo','Plant.Nope')", "",
       "Der Wert OPC('Quillane.Demo','Plant.Nope') konnte nicht gelesen werden, Unknown:Plant.Nope"},
      {"OPC('Quillane.Demo','Plant.Sensor.Broken')", "",
       "Der Wert OPC('Quillane.Demo','Plant.Sensor.Broken') konnte nicht gelesen werden, Unspecified error"},
      {"OPC('Quillane.Refusing','X')", "",
       "Der Wert OPC('Quillane.Refusing','X') konnte nicht gelesen werden, Could not connect to server "
       "'Quillane.Refusing'"},
      {"OPC('Nobody.Here','X')", "",
       "Der Wert OPC('Nobody.Here','X') konnte nicht gelesen werden, Could not connect to server 'Nobody.Here'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(c.value, eval(c.expression));
    EXPECT_EQ(c.error, store_.GetLastError());
  }
  // The versioned ProgID that CurVer names is the one connected.
  EXPECT_EQ(1, control("sessions Quillane.Demo.1"));
}

TEST_F(OpcReferences, WithoutTheAutomationComponentNothingLoads) {
  ::setenv("QUILLANE_REGISTRY", (folder_ / "empty.cfg").c_str(), 1);
  EXPECT_EQ("", eval("OPC('Quillane.Demo','Plant.Pump.Speed')"));
  EXPECT_EQ("Der Wert OPC('Quillane.Demo','Plant.Pump.Speed') konnte nicht gelesen werden, Could not load "
            "OPC.Automation",
            store_.GetLastError());
  EXPECT_FALSE(client().IsAutomationAvailable());
}

TEST_F(OpcReferences, WritesReachTheServerOnEachNode) {
  store_.SetValue("OPC('Quillane.Demo','Plant.Pump.Speed')", "1500");
  EXPECT_EQ("", store_.GetLastError());
  store_.SetValue("Quillane.Demo@plant1::Plant.Boiler.Temperature", "19.25");
  EXPECT_EQ("", store_.GetLastError());
  EXPECT_EQ("0", eval("OPC('Quillane.Demo','Plant.Valve.Locked') := 1"));
  EXPECT_EQ("Der Wert OPC('Quillane.Demo','Plant.Valve.Locked') konnte nicht gesetzt werden, Unspecified error",
            store_.GetLastError());
  store_.SetValue("OPC('Quillane.Demo','Plant.Pump.Speed')", "fast");
  EXPECT_EQ("Der Wert OPC('Quillane.Demo','Plant.Pump.Speed') konnte nicht gesetzt werden, Type mismatch.",
            store_.GetLastError());
  store_.SetValue("Quillane.Demo@elsewhere::Plant.Pump.Speed", "1");
  EXPECT_EQ("Der Wert OPC('Quillane.Demo','Plant.Pump.Speed') konnte nicht gesetzt werden, Could not connect to "
            "server 'Quillane.Demo'",
            store_.GetLastError());

  // Another client sees the written values, and so does the item file.
  CDataValueStorage other;
  std::string value;
  ASSERT_TRUE(other.GetValue("Quillane.Demo::Plant.Pump.Speed", value));
  EXPECT_EQ("1500", value);
  ASSERT_TRUE(other.GetValue("Quillane.Demo::Plant.Boiler.Temperature", value));
  EXPECT_EQ("19.25", value);
  std::ifstream file(itemFile_);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("Plant.Pump.Speed=I4,1500"));
}

TEST_F(OpcReferences, DataChangesFillTheCacheThatReadsAnswerFrom) {
  EXPECT_EQ("1450", eval("OPC('Quillane.Demo','Plant.Pump.Speed')"));
  EXPECT_EQ(1, control("reads Quillane.Demo.1 Plant.Pump.Speed"));
  ASSERT_EQ(0, control("set Quillane.Demo.1 Plant.Pump.Speed I4,1470"));
  EXPECT_EQ(1, control("poll"));
  std::string value;
  int32_t quality = 0;
  COleDateTime time;
  ASSERT_TRUE(client().ReadValue("Quillane.Demo", "", "Plant.Pump.Speed", value, &quality, &time));
  EXPECT_EQ("1470", value);
  EXPECT_EQ("GOOD", QualityText(quality));
  EXPECT_TRUE(time.isValid());
  // Answered from the cache: the device was read once, by the first read.
  EXPECT_EQ(1, control("reads Quillane.Demo.1 Plant.Pump.Speed"));
  // Nothing changed: no event.
  EXPECT_EQ(0, control("poll"));
  ASSERT_EQ(0, control("quality Quillane.Demo.1 Plant.Pump.Speed 24"));
  control("poll");
  ASSERT_TRUE(client().ReadValue("Quillane.Demo", "", "Plant.Pump.Speed", value, &quality, nullptr));
  EXPECT_EQ("COMM_FAILURE", QualityText(quality));
}

TEST_F(OpcReferences, ValuesCarryAPointWhereverTheyCameFrom) {
  platform::ScopedUserLocale german(platform::UserLocale::german());
  EXPECT_EQ("21.5", eval("OPC('Quillane.Demo','Plant.Boiler.Temperature')"));  // read from the device
  ASSERT_EQ(0, control("set Quillane.Demo.1 Plant.Boiler.Temperature R8,22.75"));
  ASSERT_EQ(1, control("poll"));
  EXPECT_EQ("22.75", eval("OPC('Quillane.Demo','Plant.Boiler.Temperature')"));  // from a data change
  // Written as the user types it.
  store_.SetValue("OPC('Quillane.Demo','Plant.Boiler.Temperature')", "23,5");
  control("poll");
  EXPECT_EQ("23.5", eval("OPC('Quillane.Demo','Plant.Boiler.Temperature')"));
}

TEST_F(OpcReferences, EachCallThatBreaksTheConnectionReconnectsAndCallsAgain) {
  platform::FakeTickSource ticks(1000);
  EXPECT_EQ("21.5", eval("OPC('Quillane.Demo','Plant.Boiler.Temperature')"));
  // The server's process goes away and is started again, twice within a few seconds: each read
  // that meets the broken connection makes it again and reads.
  for (const char* item : {"Plant.Pump.Speed", "Plant.Pump.Name"}) {
    ticks.advance(2000);
    ASSERT_EQ(1, control("drop Quillane.Demo.1"));
    EXPECT_NE("", eval(std::string("OPC('Quillane.Demo','") + item + "')"));
    EXPECT_EQ("", store_.GetLastError());
    EXPECT_EQ(1, control("sessions Quillane.Demo.1"));
  }
  store_.SetValue("OPC('Quillane.Demo','Plant.Pump.Speed')", "1460");  // writes likewise
  EXPECT_EQ("", store_.GetLastError());
  ASSERT_EQ(1, control("drop Quillane.Demo.1"));
  store_.SetValue("OPC('Quillane.Demo','Plant.Pump.Speed')", "1470");
  EXPECT_EQ("", store_.GetLastError());
  EXPECT_EQ(1u, client().connectionCount());
}

TEST_F(OpcReferences, ADeadServersCachedValueIsAnsweredOnlyWhileItIsHeardFrom) {
  platform::FakeTickSource ticks(1000);
  const auto rewrite = [&](bool stopped) {
    std::string items = kItems;
    const std::string section = "[Quillane.Demo.1]\n";
    if (stopped) items.insert(items.find(section) + section.size(), "Stopped=1\n");
    std::ofstream(itemFile_) << items;
    ASSERT_EQ(0, control("load " + itemFile_));
  };
  const std::string read = "OPC('Quillane.Demo','Plant.Pump.Speed')";
  EXPECT_EQ("1450", eval(read));
  EXPECT_EQ("1450", eval(read));
  EXPECT_EQ(1, control("reads Quillane.Demo.1 Plant.Pump.Speed"));  // the second came from the cache

  // The server dies: no data change tells. Its last value is answered while it may merely have
  // had nothing to say, ten seconds with the default update rate of a second...
  rewrite(true);
  ticks.advance(10000);
  EXPECT_EQ("1450", eval(read));
  EXPECT_EQ("", store_.GetLastError());
  // ... then it is asked, found dead, and the read fails as an uncached one would.
  ticks.advance(1);
  const std::string failure =
      "Der Wert OPC('Quillane.Demo','Plant.Pump.Speed') konnte nicht gelesen werden, Could not connect to server "
      "'Quillane.Demo'";
  EXPECT_EQ("", eval(read));
  EXPECT_EQ(failure, store_.GetLastError());
  // The cache went with the connection; a connect is tried again only after ten seconds.
  EXPECT_EQ(0u, client().GetConnection("Quillane.Demo", "")->cachedItemCount());
  rewrite(false);
  ticks.advance(9999);
  EXPECT_EQ("", eval(read));
  EXPECT_EQ(failure, store_.GetLastError());
  ticks.advance(1);
  EXPECT_EQ("1450", eval(read));
  EXPECT_EQ(1, control("reads Quillane.Demo.1 Plant.Pump.Speed"));  // counted since the file was read again

  // A living server that has been quiet answers the question, and the cache is used again.
  ticks.advance(60000);
  EXPECT_EQ("1450", eval(read));
  EXPECT_EQ("", store_.GetLastError());
  EXPECT_EQ(1, control("reads Quillane.Demo.1 Plant.Pump.Speed"));
  // Data changes are signs of life: no question while they come.
  ticks.advance(60000);
  ASSERT_EQ(0, control("set Quillane.Demo.1 Plant.Pump.Speed I4,1480"));
  ASSERT_EQ(1, control("poll"));
  ticks.advance(5000);
  rewrite(true);  // dead since the data change, but not yet for long
  EXPECT_EQ("1480", eval(read));
}

TEST_F(OpcReferences, TheItemFileScriptsDropsAndValueChanges) {
  platform::FakeTickSource ticks(0);
  std::ofstream(itemFile_) << "[Settings]\nPollMs=0\n[Servers]\nServer1=Flaky.1\n[Flaky.1]\nDropAfter=2\n"
                              "[Flaky.1 Items]\nA=I4,1\nB=I4,2\nC=I4,3\n";
  ASSERT_EQ(0, control("load " + itemFile_));
  EXPECT_EQ("1", eval("OPC('Flaky','A')"));  // two item calls: add and read
  EXPECT_EQ(1, control("poll"));              // the first data change of the new item
  // An edit of the file reaches the cache as a data change, with no item call.
  std::ofstream(itemFile_) << "[Settings]\nPollMs=0\n[Servers]\nServer1=Flaky.1\n[Flaky.1]\nDropAfter=2\n"
                              "[Flaky.1 Items]\nA=I4,5\nB=I4,2\nC=I4,3\n";
  EXPECT_EQ(1, control("poll"));
  EXPECT_EQ("5", eval("OPC('Flaky','A')"));
  EXPECT_EQ("2", eval("OPC('Flaky','B')"));  // the third call drops; connected again at once
  EXPECT_EQ("", store_.GetLastError());
  EXPECT_EQ("3", eval("OPC('Flaky','C')"));  // and again, at once too
  EXPECT_EQ("", store_.GetLastError());
}

TEST_F(OpcReferences, EachThreadHasItsOwnConnectionAndGroup) {
  std::string first, second;
  std::thread a([&] { store_.ReadOpcValue("Quillane.Demo", "", "Plant.Pump.Speed", first); });
  a.join();
  std::thread b([&] { store_.ReadOpcValue("Quillane.Demo", "", "Plant.Pump.Speed", second); });
  b.join();
  EXPECT_EQ("1450", first);
  EXPECT_EQ("1450", second);
  EXPECT_EQ(2u, client().connectionCount());
  EXPECT_EQ(2, control("sessions Quillane.Demo.1"));
  EXPECT_EQ(2, control("groups Quillane.Demo.1"));
  client().RemoveAllConnections();
  EXPECT_EQ(0, control("sessions Quillane.Demo.1"));
}

TEST_F(OpcReferences, DataChangesMayArriveWhileThreadsReadAndWrite) {
  // The stand-in raises events on its own thread while two threads read and write; the cache of
  // each connection stays whole (run under ThreadSanitizer too).
  std::atomic<bool> done{false};
  std::thread raiser([&] {
    for (int i = 0; !done; ++i) {
      control("set Quillane.Demo.1 Plant.Boiler.Temperature R8," + std::to_string(20 + i % 10));
      control("poll");
    }
  });
  auto work = [&](int id) {
    for (int i = 0; i < 100; ++i) {
      std::string value;
      EXPECT_TRUE(store_.ReadOpcValue("Quillane.Demo", "", "Plant.Boiler.Temperature", value));
      EXPECT_FALSE(value.empty());
      EXPECT_TRUE(store_.WriteOpcValue("Quillane.Demo", "", "Plant.Pump.Speed", std::to_string(id * 1000 + i)));
    }
  };
  std::thread one(work, 1), two(work, 2);
  one.join();
  two.join();
  done = true;
  raiser.join();
  EXPECT_EQ(2u, client().connectionCount());
}

TEST_F(OpcReferences, ServerListAndBrowsing) {
  std::vector<std::string> servers;
  EXPECT_EQ(4, client().GetServerList(servers));
  EXPECT_EQ((std::vector<std::string>{"Quillane.Current", "Quillane.Demo", "Quillane.Legacy.1", "Quillane.Refusing.1"}),
            servers);
  COpcServerConnection* c = client().GetConnection("Quillane.Demo", "");
  ASSERT_NE(nullptr, c);
  std::vector<std::string> names, ids;
  EXPECT_EQ(2, c->BrowseLeaves("Plant.Pump", "*", names, ids));
  EXPECT_EQ((std::vector<std::string>{"Name", "Speed"}), names);
  EXPECT_EQ((std::vector<std::string>{"Plant.Pump.Name", "Plant.Pump.Speed"}), ids);
  names.clear();
  ids.clear();
  EXPECT_EQ(1, c->BrowseLeaves("Plant.Line", "C*", names, ids));
  EXPECT_EQ(std::vector<std::string>{"PLC1:DB10.DBD4"}, ids);
  EXPECT_EQ("PLC1:DB10.DBD4", c->ResolveItemId("Plant.Line.Counter"));
  EXPECT_EQ("", c->ResolveItemId("Plant.Line.Count"));
  names.clear();
  EXPECT_EQ(5, c->BrowseBranches("Plant", "*", names));
  EXPECT_EQ((std::vector<std::string>{"Boiler", "Line", "Pump", "Sensor", "Valve"}), names);
  names.clear();
  EXPECT_EQ(0, c->BrowseBranches("Plant/Nowhere", "*", names));
}

TEST(OpcNames, VarTypesAndQualities) {
  const std::pair<VARTYPE, const char*> types[] = {{1, "NULL"},      {2, "I2"},         {8, "BSTR"},
                                                   {14, "DECIMAL"},  {15, "UNKNOWN"},   {31, "LPWSTR"},
                                                   {36, "RECORD"},   {64, "FILETIME"},  {72, "CLSID"},
                                                   {73, "UNKNOWN"},  {4095, "BSTR_BLOB"}, {4096, "VECTOR"},
                                                   {0, "UNKNOWN"}};
  for (const auto& [type, name] : types) EXPECT_EQ(name, VarTypeName(type)) << type;
  const std::pair<int32_t, const char*> qualities[] = {
      {0xC0, "GOOD"}, {0xC3, "GOOD"}, {0x00, "BAD"}, {0x1C, "OUT_OF_SERVICE"}, {0xD8, "LOCAL_OVERRIDE"},
      {0x80, "QUALITY(128)"}};
  for (const auto& [quality, text] : qualities) EXPECT_EQ(text, QualityText(quality)) << quality;
}

}  // namespace
