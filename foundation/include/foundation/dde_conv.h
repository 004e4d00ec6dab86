// DDE conversations: one conversation of a server's instance, either opened by this program as
// a client (Connect) or opened by a partner to this server; and the two lists that hold them,
// the server's conversation list and the client helpers' conversation cache.
//
// Counted objects of the thread that owns their server (see dde_server.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/dde_object.h"

class CDDEConv : public CDDECountedObject {
 public:
  CDDEConv() = default;
  explicit CDDEConv(CDDEServer* server) : server_(server) {}
  CDDEConv(CDDEServer* server, platform::dde::HCONV conv, platform::dde::HSZ topic)
      : server_(server), conv_(conv), hszTopic_(topic) {}
  ~CDDEConv() override;

  // Opens a conversation with service and topic and adds it to the server's list.
  virtual bool Connect(const char* service, const char* topic);
  // Ends the conversation and drops it from the server's list (which may destroy it, so the
  // caller must hold a reference of its own). False when not connected.
  virtual bool Disconnect();
  // Advise data that arrived on this conversation. Base: false (not taken).
  virtual bool OnAdviseData(uint32_t fmt, const char* topic, const char* item, const void* data, int len);
  // The item's value as text (CF_TEXT), read up to its stated length.
  virtual bool Request(const char* item, std::string& value);
  // The item's value in fmt as the partner sent it.
  virtual bool RequestData(const char* item, std::vector<uint8_t>& data, uint32_t fmt);
  virtual bool AdviseStart(const char* item);
  virtual bool AdviseStop(const char* item);
  // Sends the command with its NUL as CF_TEXT.
  virtual bool Execute(const char* command);
  // Pokes the value as CF_TEXT, and as CF_UNICODETEXT when the partner refuses that.
  virtual bool Poke(const char* item, const char* value);
  virtual bool PokeData(uint32_t fmt, const char* item, const void* data, int len);

  CDDEServer* server() const { return server_; }
  platform::dde::HCONV GetConv() const { return conv_; }
  platform::dde::HSZ topicHandle() const { return hszTopic_; }
  const std::string& serviceName() const { return service_; }
  const std::string& topicName() const { return topic_; }
  // True when the conversation has ended: never connected, disconnected, or the partner left.
  bool IsDead() const;

 private:
  // A transaction succeeded when DDE answered and no error is left; the code of a failure is
  // kept as the server's last error.
  bool succeeded(platform::dde::HDDEDATA result);

  CDDEServer* server_ = nullptr;
  platform::dde::HCONV conv_ = nullptr;
  platform::dde::HSZ hszTopic_ = nullptr;
  std::string service_;
  std::string topic_;
};

// The conversations of a server's instance; holds one reference for each.
class CDDEConvList {
 public:
  CDDEConvList() = default;
  ~CDDEConvList();
  CDDEConvList(const CDDEConvList&) = delete;
  CDDEConvList& operator=(const CDDEConvList&) = delete;

  void Add(CDDEConv* conv);
  CDDEConv* Find(platform::dde::HCONV conv) const;
  // Disconnects the listed conversation with that handle; false when there is none.
  bool DisconnectHandle(platform::dde::HCONV conv);
  // Unlinks conv and releases it; false when it is not listed.
  bool Remove(CDDEConv* conv);
  void DisconnectAll();
  size_t size() const { return convs_.size(); }

 private:
  std::vector<CDDEConv*> convs_;
};

// Conversations the client helpers keep open for the next call, found by service and topic
// (both compared exactly); holds one reference for each.
class CDDEConvCache {
 public:
  CDDEConvCache() = default;
  ~CDDEConvCache() { Clear(); }
  CDDEConvCache(const CDDEConvCache&) = delete;
  CDDEConvCache& operator=(const CDDEConvCache&) = delete;

  CDDEConv* Find(const char* service, const char* topic) const;
  void Add(CDDEConv* conv);
  // Disconnects, releases and unlinks conv; false when it is not listed.
  bool Remove(CDDEConv* conv);
  bool Remove(const char* service, const char* topic);
  void Clear();
  size_t size() const { return convs_.size(); }

 private:
  std::vector<CDDEConv*> convs_;
};
