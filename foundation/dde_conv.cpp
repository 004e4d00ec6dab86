/*
 * Implements the client side of DDE conversations on a server's instance: CDDEConv connects to a
 * service and topic, then runs request, advise, execute and poke transactions, each judged by
 * succeeded(). CDDEConvList holds a counted reference for each connected conversation and drops it
 * on Disconnect, while CDDEConvCache keeps a reference of its own, keyed by service and topic
 * name. Because Disconnect may free the object, callers that still use it afterwards hold a
 * DdeRef.
 */
#include "foundation/dde_conv.h"

#include <algorithm>
#include <cstring>

#include "foundation/dde_item.h"
#include "foundation/dde_server.h"

using namespace platform::dde;

CDDEConv::~CDDEConv() {
  // Lists hold a reference while the conversation is connected, so only a conversation nobody
  // listed can still be open here; end it without touching any list.
  if (conv_ != nullptr) DdeDisconnect(conv_);
}

// Needs a non-null handle and no pending error; GetLastError also records any non-zero code as the
// server's last error.
bool CDDEConv::succeeded(HDDEDATA result) {
  const uint32_t code = server_->GetLastError();
  return result != nullptr && code == 0;
}

bool CDDEConv::IsDead() const {
  if (conv_ == nullptr) return true;
  CONVINFO info{};
  info.cb = sizeof info;
  return DdeQueryConvInfo(conv_, QID_SYNC, &info) == 0 || (info.wStatus & ST_CONNECTED) == 0;
}

// Names are stored and the conversation is listed only after DdeConnect returns a handle, so a
// failed connect leaves the object unlisted and reusable.
bool CDDEConv::Connect(const char* service, const char* topic) {
  if (server_ == nullptr || conv_ != nullptr) return false;
  CHSZ hszService(server_, service);
  CHSZ hszTopic(server_, topic);
  if (hszService.handle() == nullptr || hszTopic.handle() == nullptr) return false;
  conv_ = DdeConnect(server_->instance(), hszService, hszTopic, nullptr);
  if (conv_ == nullptr) {
    server_->GetLastError();  // keep why nobody answered
    return false;
  }
  service_ = service;
  topic_ = topic;
  server_->convList().Add(this);
  return true;
}

// conv_ is cleared before leaving the list, so if Remove frees the object its destructor finds no
// handle to disconnect a second time.
bool CDDEConv::Disconnect() {
  if (conv_ == nullptr) return false;
  DdeDisconnect(conv_);
  conv_ = nullptr;
  if (server_ != nullptr) server_->convList().Remove(this);  // may destroy this: last step
  return true;
}

bool CDDEConv::OnAdviseData(uint32_t, const char*, const char*, const void*, int) { return false; }

// A failed request leaves data empty and still frees any handle that came back; on success the
// bytes are copied out before the handle is freed.
bool CDDEConv::RequestData(const char* item, std::vector<uint8_t>& data, uint32_t fmt) {
  data.clear();
  if (server_ == nullptr || item == nullptr) return false;
  CHSZ hszItem(server_, item);
  HDDEDATA h = DdeClientTransaction(nullptr, 0, conv_, hszItem, fmt, XTYP_REQUEST, server_->timeout(), nullptr);
  if (!succeeded(h)) {
    if (h != nullptr) DdeFreeDataHandle(h);
    return false;
  }
  DWORD size = 0;
  const uint8_t* bytes = DdeAccessData(h, &size);
  if (bytes != nullptr) data.assign(bytes, bytes + size);
  DdeUnaccessData(h);
  DdeFreeDataHandle(h);
  return true;
}

bool CDDEConv::Request(const char* item, std::string& value) {
  std::vector<uint8_t> data;
  if (!RequestData(item, data, CF_TEXT)) return false;
  value = ReadAnsiData(data.data(), static_cast<int>(data.size()));
  return true;
}

bool CDDEConv::AdviseStart(const char* item) {
  if (server_ == nullptr || item == nullptr) return false;
  CHSZ hszItem(server_, item);
  return succeeded(
      DdeClientTransaction(nullptr, 0, conv_, hszItem, CF_TEXT, XTYP_ADVSTART, server_->timeout(), nullptr));
}

bool CDDEConv::AdviseStop(const char* item) {
  if (server_ == nullptr || item == nullptr) return false;
  CHSZ hszItem(server_, item);
  return succeeded(
      DdeClientTransaction(nullptr, 0, conv_, hszItem, CF_TEXT, XTYP_ADVSTOP, server_->timeout(), nullptr));
}

// The terminating NUL is sent too, so "run" goes as 4 bytes.
bool CDDEConv::Execute(const char* command) {
  if (server_ == nullptr || command == nullptr) return false;
  return succeeded(DdeClientTransaction(reinterpret_cast<const uint8_t*>(command),
                                        static_cast<DWORD>(std::strlen(command) + 1), conv_, nullptr, CF_TEXT,
                                        XTYP_EXECUTE, server_->timeout(), nullptr));
}

bool CDDEConv::PokeData(uint32_t fmt, const char* item, const void* data, int len) {
  if (server_ == nullptr || item == nullptr || (data == nullptr && len > 0) || len < 0) return false;
  server_->GetLastError();  // a stale code must not fail this poke
  CHSZ hszItem(server_, item);
  return succeeded(DdeClientTransaction(static_cast<const uint8_t*>(data), static_cast<DWORD>(len), conv_, hszItem,
                                        fmt, XTYP_POKE, server_->timeout(), nullptr));
}

// Tries CF_TEXT first, "abc" as 4 bytes; if that is refused, resends the same text as UTF-16,
// 2*3+2 = 8 bytes. A null value pokes the empty string.
bool CDDEConv::Poke(const char* item, const char* value) {
  const std::string ansi = value ? value : "";
  if (PokeData(CF_TEXT, item, ansi.c_str(), static_cast<int>(ansi.size() + 1))) return true;
  const std::u16string wide = AnsiToUtf16(ansi);
  return PokeData(CF_UNICODETEXT, item, wide.c_str(), static_cast<int>(2 * wide.size() + 2));
}

// ---- CDDEConvList ----

CDDEConvList::~CDDEConvList() {
  // Swapped out first so that releasing a conversation cannot alter the vector being walked.
  std::vector<CDDEConv*> convs;
  convs.swap(convs_);
  for (CDDEConv* c : convs) c->Release();
}

void CDDEConvList::Add(CDDEConv* conv) {
  if (conv == nullptr) return;
  conv->AddRef();
  convs_.push_back(conv);
}

CDDEConv* CDDEConvList::Find(HCONV conv) const {
  for (CDDEConv* c : convs_)
    if (c->GetConv() == conv) return c;
  return nullptr;
}

bool CDDEConvList::DisconnectHandle(HCONV conv) {
  CDDEConv* c = Find(conv);
  if (c == nullptr) return false;
  // Keeps c alive through Disconnect, whose Remove may drop the list's reference.
  DdeRef<CDDEConv> hold(c);
  c->Disconnect();
  return true;
}

// Erased before Release, so the entry is gone even when this call frees conv.
bool CDDEConvList::Remove(CDDEConv* conv) {
  auto it = std::find(convs_.begin(), convs_.end(), conv);
  if (it == convs_.end()) return false;
  convs_.erase(it);
  conv->Release();
  return true;
}

// Each pass removes the front entry, either through Disconnect or directly, so the loop ends.
void CDDEConvList::DisconnectAll() {
  while (!convs_.empty()) {
    CDDEConv* c = convs_.front();
    DdeRef<CDDEConv> hold(c);
    if (!c->Disconnect()) Remove(c);  // one that is listed but no longer connected
  }
}

// ---- CDDEConvCache ----

CDDEConv* CDDEConvCache::Find(const char* service, const char* topic) const {
  // Exact, case-sensitive match, unlike the server's case-blind topic lookup.
  if (service == nullptr || topic == nullptr) return nullptr;
  for (CDDEConv* c : convs_)
    if (c->serviceName() == service && c->topicName() == topic) return c;
  return nullptr;
}

void CDDEConvCache::Add(CDDEConv* conv) {
  if (conv == nullptr) return;
  conv->AddRef();
  convs_.push_back(conv);
}

// Disconnecting also takes the conversation out of the server's list; the cache's own reference is
// given back last.
bool CDDEConvCache::Remove(CDDEConv* conv) {
  auto it = std::find(convs_.begin(), convs_.end(), conv);
  if (it == convs_.end()) return false;
  convs_.erase(it);
  conv->Disconnect();
  conv->Release();
  return true;
}

bool CDDEConvCache::Remove(const char* service, const char* topic) {
  CDDEConv* c = Find(service, topic);
  return c != nullptr && Remove(c);
}

void CDDEConvCache::Clear() {
  std::vector<CDDEConv*> convs;
  convs.swap(convs_);
  for (CDDEConv* c : convs) {
    c->Disconnect();
    c->Release();
  }
}
