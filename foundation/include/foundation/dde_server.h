// The DDE server: one DDE instance of the process, with an optional registered service name,
// its topics (the "System" topic first), the conversations that run through it and the client
// helpers' conversation cache. Every callback of the instance becomes a call of a virtual
// operation of the server, the topic or the item concerned.
//
// A server belongs to the thread that calls Create: its callbacks run only there, while that
// thread pumps (pumpFd() for a window thread to watch, or Pump()) or waits inside one of its own
// client transactions. Servers of several threads live side by side in the process-wide instance
// table of 20 entries, which is guarded by a lock; nothing else here is locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/dde_conv.h"
#include "foundation/dde_topic.h"

// The topics of a server, in the order they were added (not owned).
class CDDETopicList {
 public:
  bool contains(const CDDETopic* topic) const;
  void add(CDDETopic* topic) { topics_.push_back(topic); }
  void remove(const CDDETopic* topic);
  const std::vector<CDDETopic*>& topics() const { return topics_; }

 private:
  std::vector<CDDETopic*> topics_;
};

class CDDEServer {
 public:
  static constexpr int kMaxInstances = 20;
  static constexpr uint32_t kDefaultTimeoutMs = 5000;

  CDDEServer();
  virtual ~CDDEServer();
  CDDEServer(const CDDEServer&) = delete;
  CDDEServer& operator=(const CDDEServer&) = delete;

  // Takes an entry of the instance table, starts the DDE instance (afCmd as given, except that
  // the framework always receives connects, connect confirmations and disconnects), registers the
  // service when given, builds the "System" topic and calls OnCreated. False when all 20 entries
  // are taken or the instance cannot start.
  bool Create(const char* service, uint32_t afCmd, uint32_t* instanceOut);
  // Drops cached conversations, ends every conversation, removes every topic, unregisters the
  // service and ends the instance; the table entry is free again. Call on the creating thread.
  void Shutdown();

  virtual bool OnCreated() { return true; }
  // The instance's DDE error, which this resets; a non-zero code is also kept as lastDdeError().
  virtual uint32_t GetLastError();
  // Every transaction the framework does not answer itself. Base: 0 (not processed).
  virtual platform::dde::HDDEDATA OnOtherTransaction(uint32_t type, uint32_t fmt, platform::dde::HCONV conv,
                                                     platform::dde::HSZ hsz1, platform::dde::HSZ hsz2,
                                                     platform::dde::HDDEDATA data, uintptr_t data1,
                                                     uintptr_t data2);
  virtual bool Request(uint32_t fmt, const char* topic, const char* item, const void** data, int* len);
  virtual bool Poke(uint32_t fmt, const char* topic, const char* item, const void* data, int len);
  virtual bool AdviseData(uint32_t fmt, platform::dde::HCONV conv, const char* topic, const char* item,
                          const void* data, int len);
  virtual bool Execute(const char* topic, uint32_t fmt, const void* data, int len);
  virtual bool AddTopic(CDDETopic* topic);
  virtual bool RemoveTopic(CDDETopic* topic);
  virtual bool AdviseStart(uint32_t fmt, platform::dde::HCONV conv, const char* topic, const char* item);
  virtual bool AdviseStop(platform::dde::HCONV conv, const char* topic, const char* item);
  virtual CDDETopic* GetSystemTopic() { return &systemTopic_; }

  // Sends new data of item to the clients that advise it; only on the creating thread.
  void PostAdvise(CDDETopic* topic, CDDEItem* item);
  // The first topic whose name matches without regard to case; null when none.
  CDDETopic* FindTopic(const char* name);
  // The text of a string handle; "<null>" for none, "<error>" when it cannot be read.
  std::string QueryString(platform::dde::HSZ hsz) const;

  // Called by the instance's callback slot; answers one transaction.
  platform::dde::HDDEDATA Dispatch(uint32_t type, uint32_t fmt, platform::dde::HCONV conv, platform::dde::HSZ hsz1,
                                   platform::dde::HSZ hsz2, platform::dde::HDDEDATA data, uintptr_t data1,
                                   uintptr_t data2);

  // Handles what has arrived for the instance, waiting up to timeoutMs for the first message.
  int Pump(int timeoutMs);
  // Readable when Pump has work; for a window thread's event loop. -1 while not running.
  int pumpFd() const;

  uint32_t instance() const { return instance_; }
  uint32_t timeout() const { return timeoutMs_; }
  void setTimeout(uint32_t ms) { timeoutMs_ = ms; }
  uint32_t lastDdeError() const { return lastError_; }
  void setLastDdeError(uint32_t code) { lastError_ = code; }
  const std::string& serviceName() const { return serviceName_; }
  uint32_t creatingThread() const { return threadId_; }
  bool isRunning() const { return running_; }
  int tableEntry() const { return entry_; }
  const CDDETopicList& topicList() const { return topics_; }
  CDDEConvList& convList() { return convs_; }
  CDDEConvCache& convCache() { return cache_; }

 protected:
  bool HandleTransaction(uint32_t type, uint32_t fmt, platform::dde::HCONV conv, platform::dde::HSZ hsz1,
                         platform::dde::HSZ hsz2, platform::dde::HDDEDATA data, platform::dde::HDDEDATA* result);
  platform::dde::HDDEDATA BuildServiceTopicPairs(platform::dde::HSZ hsz1);

 private:
  void onDisconnect(platform::dde::HCONV conv);

  CDDETopicList topics_;
  CDDEConvCache cache_;
  uint32_t threadId_ = 0;
  uint32_t instance_ = 0;
  uint32_t timeoutMs_ = kDefaultTimeoutMs;
  uint32_t lastError_ = 0;
  std::string serviceName_;
  CHSZ service_;
  CDDEConvList convs_;
  bool running_ = false;
  CDDEServerSystemTopic systemTopic_;
  CDDESystemItem_TopicList topicsItem_;
  CDDESystemItem_ItemList sysItemsItem_;
  int entry_ = -1;
};

// Entry n of the instance table (n >= 0), or for n < 0 the first server created by the calling
// thread; null when there is none.
CDDEServer* GetDdeServerInstance(int n);

// What the callback slot n does with a transaction: finds its server and lets it answer.
platform::dde::HDDEDATA DispatchDdeCallback(int n, uint32_t type, uint32_t fmt, platform::dde::HCONV conv,
                                            platform::dde::HSZ hsz1, platform::dde::HSZ hsz2,
                                            platform::dde::HDDEDATA data, uintptr_t data1, uintptr_t data2);
