#include "foundation/dde_client.h"

#include <algorithm>
#include <memory>

#include "foundation/dde_item.h"
#include "foundation/dde_server.h"

using namespace platform::dde;

namespace {

// The instance a call uses: one of the calling thread's servers, or a client-only instance made
// for this call alone and ended with it (with whatever it cached).
class ChosenServer {
 public:
  explicit ChosenServer(CDDEServer* own) : server_(own) {
    if (server_ != nullptr) return;
    temporary_ = std::make_unique<CDDEServer>();
    if (temporary_->Create(nullptr, APPCMD_CLIENTONLY, nullptr)) server_ = temporary_.get();
  }
  CDDEServer* get() const { return server_; }

 private:
  std::unique_ptr<CDDEServer> temporary_;
  CDDEServer* server_ = nullptr;
};

bool validNames(const char* service, const char* topic) {
  return service != nullptr && topic != nullptr && *service != '\0' && *topic != '\0';
}

// The cached conversation for (service, topic), when it may be used. One that has ended is
// dropped, so the call opens a fresh one; one that is alive is used, and when its transaction
// then fails the call fails without a second attempt, since the partner may have acted on it.
CDDEConv* cachedConv(CDDEServer* server, const char* service, const char* topic) {
  CDDEConv* c = server->convCache().Find(service, topic);
  if (c != nullptr && c->IsDead()) {
    server->convCache().Remove(c);
    return nullptr;
  }
  return c;
}

// Runs op on a new conversation; caches it when op succeeds, else disconnects it.
template <class Op>
bool onNewConv(CDDEServer* server, const char* service, const char* topic, Op op) {
  auto conv = makeCounted<CDDEConv>(server);
  if (!conv->Connect(service, topic)) return false;
  const bool ok = op(conv.get());
  if (ok)
    server->convCache().Add(conv.get());
  else
    conv->Disconnect();
  return ok;
}

// A transaction that fails on a conversation that was alive when it started, but has ended
// since, never reached the partner's callback when the partner was already gone; only then is a
// fresh conversation tried.
template <class Op>
bool onCachedOrNew(CDDEServer* server, const char* service, const char* topic, Op op) {
  if (CDDEConv* c = cachedConv(server, service, topic)) {
    DdeRef<CDDEConv> hold(c);
    if (op(c)) return true;
    if (!c->IsDead()) return false;
    server->convCache().Remove(c);
  }
  return onNewConv(server, service, topic, op);
}

}  // namespace

bool DdeClientRequest(const char* service, const char* topic, const char* item, std::string& value) {
  if (!validNames(service, topic) || item == nullptr) return false;
  ChosenServer chosen(FindDdeServerByService(service));
  CDDEServer* server = chosen.get();
  if (server == nullptr) return false;
  return onCachedOrNew(server, service, topic, [&](CDDEConv* c) {
    std::vector<uint8_t> data;
    if (!c->RequestData(item, data, CF_TEXT)) return false;
    // An empty answer is a failure of the request, not of the conversation.
    if (data.empty()) return false;
    value = ReadAnsiData(data.data(), static_cast<int>(data.size()));
    return true;
  });
}

bool DdeClientPoke(const char* service, const char* topic, const char* item, const char* value) {
  if (!validNames(service, topic) || item == nullptr) return false;
  ChosenServer chosen(FindDdeServerByService(service));
  CDDEServer* server = chosen.get();
  if (server == nullptr) return false;
  const std::string ansi = value ? value : "";
  const std::u16string wide = AnsiToUtf16(ansi);
  return onCachedOrNew(server, service, topic, [&](CDDEConv* c) {
    return c->PokeData(CF_TEXT, item, ansi.c_str(), static_cast<int>(ansi.size() + 1)) ||
           c->PokeData(CF_UNICODETEXT, item, wide.c_str(), static_cast<int>(2 * wide.size() + 2));
  });
}

bool DdeClientExecute(const char* service, const char* topic, const char* command) {
  if (!validNames(service, topic) || command == nullptr) return false;
  ChosenServer chosen(GetDdeServerInstance(-1));
  CDDEServer* server = chosen.get();
  if (server == nullptr) return false;
  return onCachedOrNew(server, service, topic, [&](CDDEConv* c) { return c->Execute(command); });
}

int EnumDdeServices(std::vector<std::string>& out, CDDEServer* server) {
  if (server == nullptr) server = GetDdeServerInstance(-1);
  if (server == nullptr || !server->isRunning()) return 0;
  HCONVLIST list = DdeConnectList(server->instance(), nullptr, nullptr, nullptr, nullptr);
  out.clear();
  for (HCONV conv = DdeQueryNextServer(list, nullptr); conv != nullptr; conv = DdeQueryNextServer(list, conv)) {
    CONVINFO info{};
    info.cb = sizeof info;
    if (DdeQueryConvInfo(conv, QID_SYNC, &info) == 0) continue;
    const std::string name = server->QueryString(info.hszSvcPartner);
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  if (list != nullptr) DdeDisconnectList(list);
  return static_cast<int>(out.size());
}

int EnumDdeTopics(const char* service, std::vector<std::string>& out, CDDEServer* server) {
  if (server == nullptr) server = GetDdeServerInstance(-1);
  if (server == nullptr || !server->isRunning() || service == nullptr) return 0;
  CHSZ hszService(server, service);
  if (hszService.handle() == nullptr) return 0;
  HCONVLIST list = DdeConnectList(server->instance(), hszService, nullptr, nullptr, nullptr);
  out.clear();
  for (HCONV conv = DdeQueryNextServer(list, nullptr); conv != nullptr; conv = DdeQueryNextServer(list, conv)) {
    CONVINFO info{};
    info.cb = sizeof info;
    if (DdeQueryConvInfo(conv, QID_SYNC, &info) == 0) continue;
    if (server->QueryString(info.hszSvcPartner) == service) out.push_back(server->QueryString(info.hszTopic));
  }
  if (list != nullptr) DdeDisconnectList(list);
  return static_cast<int>(out.size());
}
