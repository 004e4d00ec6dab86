// The COM wire: a client of a local server sends any messages (create, query, invoke with any
// arguments); the server decodes each, answers it or drops a connection that broke the protocol.
// Every message is also read as the proxy reads a reply (result code and variant), so both ends'
// decoding sees it. The server runs on a thread of its own, as in a server program.
// Input: messages, each a 16-bit little-endian length and its bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "com_wire.h"
#include "fuzz_input.h"
#include "platform/com.h"

namespace {

// An object whose methods give back their first argument, and the text of all of them from
// dispid 2; dispid 3 throws, as a method of a server may.
class EchoObject : public platform::ComObject {
 public:
  platform::HRESULT QueryInterface(const platform::Guid& iid) override {
    return iid == platform::IID_IDispatch || iid == platform::IID_IUnknown ? platform::S_OK : platform::E_NOINTERFACE;
  }
  platform::HRESULT Invoke(int32_t dispid, std::span<const platform::Variant> args, platform::Variant& result) override {
    if (dispid == 3) throw std::runtime_error("method failed");
    if (dispid == 2) {
      std::string all;
      for (const platform::Variant& arg : args) all += arg.toText();
      result = all;
    } else if (!args.empty()) {
      result = args[0];
    }
    return platform::S_OK;
  }
};

platform::Guid clsid;
platform::LocalServer* server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A class of our own per process, so that parallel runs do not meet.
  clsid = platform::guidFromString("{6A1D2C3B-0000-4F00-8000-00000000F022}");
  clsid.data1 ^= static_cast<uint32_t>(::getpid());
  server = new platform::LocalServer(clsid, [] { return std::make_unique<EchoObject>(); });
  if (!server->listen()) std::abort();
  std::thread([] { server->run(); }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN) return 0;
  const platform::UniqueFd client = platform::connectAbstract(platform::classSocketName(clsid), platform::SocketMode::kBlocking);
  if (!client) std::abort();
  for (const std::string& message : fuzz::messages(fuzz::asText(data, size))) {
    // As a reply: the result code and, when there is one, the variant.
    platform::com_wire::Reader reply(message);
    platform::Variant value;
    if (reply.i32()) reply.variant(value);

    if (!platform::com_wire::sendMessage(client.get(), message)) break;
    // A release is never answered: waiting for its answer would only wait out the time-out.
    if (!message.empty() && message[0] == platform::com_wire::kRelease) continue;
    std::string answer;
    if (platform::failed(platform::com_wire::receiveMessage(client.get(), 10000, answer))) break;
    fuzz::check(answer.size() >= 4, "every answer holds a result code");
  }
  return 0;
}
