// The DDE server side of the wire: a partner connects to a registered service and sends any
// messages; the instance accepts it, decodes each message and answers connects, wild connects,
// requests, pokes, executes and advise loops through its callback, and ends the conversation on
// a message that breaks the protocol. Partner and server are one process here, so that the
// partner's claims (process, instance) are checked against the server's own too.
// Input: messages, each a 16-bit little-endian length and its bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dde_names.h"
#include "fuzz_input.h"
#include "platform/dde.h"
#include "platform/named_object.h"

using namespace platform::dde;

namespace {

DWORD server = 0;
std::string socketName;

HDDEDATA callback(UINT type, UINT fmt, HCONV, HSZ hsz1, HSZ hsz2, HDDEDATA data, ULONG_PTR, ULONG_PTR) {
  switch (type) {
    case XTYP_CONNECT: {
      char topic[64] = "";
      DdeQueryStringA(server, hsz1, topic, sizeof topic, CP_WINANSI);
      return reinterpret_cast<HDDEDATA>(std::strcmp(topic, "refused") != 0);
    }
    case XTYP_WILDCONNECT: {
      HSZPAIR pairs[] = {{nullptr, DdeCreateStringHandleA(server, "System", CP_WINANSI)}, {nullptr, nullptr}};
      return DdeCreateDataHandle(server, pairs, sizeof pairs, 0, nullptr, 0, 0);
    }
    case XTYP_REQUEST:
    case XTYP_ADVREQ: {
      char item[64] = "";
      DdeQueryStringA(server, hsz2, item, sizeof item, CP_WINANSI);
      if (std::strcmp(item, "refused") == 0) return nullptr;
      return DdeCreateDataHandle(server, "answer", 7, 0, hsz2, fmt, 0);
    }
    case XTYP_POKE:
    case XTYP_EXECUTE: {
      DWORD size = 0;
      const uint8_t* bytes = DdeAccessData(data, &size);
      size_t sum = 0;
      for (DWORD i = 0; i < size; ++i) sum += bytes[i];
      DdeUnaccessData(data);
      return reinterpret_cast<HDDEDATA>(sum % 2 ? DDE_FBUSY : DDE_FACK);
    }
    case XTYP_ADVSTART:
      return reinterpret_cast<HDDEDATA>(1);
    default:
      return nullptr;
  }
}

void pump() {
  while (DdePump(server, 0) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A namespace of our own, so that other programs' services and parallel runs do not meet.
  ::setenv("QUILLANE_NS", ("fuzzdde" + std::to_string(::getpid()) + "/").c_str(), 1);
  if (DdeInitializeA(&server, callback, 0, 0) != DMLERR_NO_ERROR) std::abort();
  HSZ name = DdeCreateStringHandleA(server, "FUZZSERVICE", CP_WINANSI);
  if (DdeNameService(server, name, nullptr, DNS_REGISTER) == nullptr) std::abort();
  DdeFreeStringHandle(server, name);
  const auto registrations = platform::dde::detail::listRegistrations("FUZZSERVICE");
  if (registrations.empty()) std::abort();
  socketName = registrations.front();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN) return 0;
  platform::UniqueFd partner = platform::connectAbstract(socketName);
  if (!partner) return 0;
  pump();  // accepts the partner
  HSZ topic = DdeCreateStringHandleA(server, "System", CP_WINANSI);
  HSZ item = DdeCreateStringHandleA(server, "item", CP_WINANSI);
  for (const std::string& message : fuzz::messages(fuzz::asText(data, size))) {
    if (::send(partner.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
    pump();
    // Advise loops the partner started send data now.
    DdePostAdvise(server, topic, item);
    pump();
    char reply[4096];
    while (::recv(partner.get(), reply, sizeof reply, MSG_DONTWAIT) > 0) {
    }
  }
  DdeFreeStringHandle(server, topic);
  DdeFreeStringHandle(server, item);
  partner.reset();
  pump();  // the server sees the partner go
  return 0;
}
