/*
 * Both ends of the paging-server interface over the platform COM layer. ComSorvane wraps a created
 * object and runs Execute through Invoke with the command as the only argument. SorvaneObject
 * serves an implementation to clients, answers three interface ids and dispatches only the Execute
 * id. CreateSorvane and ExecuteSorvaneCommand make one object per command and turn failed HRESULTs
 * into ComError. ImmediatePagingQuery reports every outcome to its callback as an HRESULT.
 * SendCommand and IsSendAccepted build the send command and read its reply.
 */
#include "core/sorvane.h"

#include "foundation/text_utils.h"

namespace core {
namespace {

using platform::HRESULT;
using platform::Variant;

// The client's view of a paging-server object created through COM.
class ComSorvane final : public ISorvane {
 public:
  explicit ComSorvane(std::unique_ptr<platform::ComObject> object) : object_(std::move(object)) {}
  HRESULT Execute(const std::string& command, std::string& reply) override {
    const Variant args[] = {Variant(command)};
    Variant result;
    const HRESULT hr = object_->Invoke(kExecuteDispid, args, result);
    // On failure reply keeps its old value, as the interface promises.
    if (platform::succeeded(hr)) reply = result.toText();
    return hr;
  }

 private:
  std::unique_ptr<platform::ComObject> object_;
};

// The server's dispatch object around an implementation.
class SorvaneObject final : public platform::ComObject {
 public:
  explicit SorvaneObject(std::unique_ptr<ISorvane> implementation) : implementation_(std::move(implementation)) {}
  HRESULT QueryInterface(const platform::Guid& iid) override {
    // Any other id gets E_NOINTERFACE.
    return iid == ISorvane::IID || iid == platform::IID_IDispatch || iid == platform::IID_IUnknown
               ? platform::S_OK
               : platform::E_NOINTERFACE;
  }
  HRESULT Invoke(int32_t dispid, std::span<const Variant> args, Variant& result) override {
    if (dispid != ISorvane::kExecuteDispid) return platform::DISP_E_MEMBERNOTFOUND;
    if (args.size() != 1) return platform::DISP_E_BADPARAMCOUNT;
    std::string reply;
    const HRESULT hr = implementation_->Execute(args[0].toText(), reply);
    // result is set only on success.
    if (platform::succeeded(hr)) result = Variant(std::move(reply));
    return hr;
  }

 private:
  std::unique_ptr<ISorvane> implementation_;
};

}  // namespace

const platform::Guid ISorvane::IID = platform::guidFromString("{D914E93B-6876-4A71-99B9-DB7C4B873F04}");
const platform::Guid ISorvane::CLSID = platform::guidFromString("{92AA2166-A5D9-4E13-AA2B-1C04BA7D157A}");

HRESULT CreateSorvane(std::unique_ptr<ISorvane>& sorvane) {
  std::unique_ptr<platform::ComObject> object;
  // One object for one command: its creation goes out with the command.
  const HRESULT hr = platform::createInstanceForCall(ISorvane::CLSID, ISorvane::kClassContext, ISorvane::IID, object);
  // sorvane is left untouched when creation fails.
  if (platform::failed(hr)) return hr;
  sorvane = std::make_unique<ComSorvane>(std::move(object));
  return platform::S_OK;
}

std::unique_ptr<platform::CallPipe> SorvaneCallPipe(const SorvaneFactory& factory) {
  using Create = HRESULT (*)(std::unique_ptr<ISorvane>&);
  // target gives a non-null pointer only when the factory holds a plain function pointer of
  // exactly this type. A lambda that calls CreateSorvane therefore gets no pipe.
  const Create* create = factory.target<Create>();
  if (create == nullptr || *create != &CreateSorvane) return nullptr;
  return std::make_unique<platform::CallPipe>(ISorvane::CLSID, ISorvane::kClassContext, ISorvane::IID);
}

std::string ExecuteSorvaneCommand(const SorvaneFactory& factory, const std::string& command) {
  std::unique_ptr<ISorvane> sorvane;
  HRESULT hr = factory(sorvane);
  platform::throwIfFailed(hr, "Sorvane");
  // A factory may report success yet make no object; that case is turned into E_POINTER.
  if (!sorvane) throw platform::ComError(platform::E_POINTER, "Sorvane");
  std::string reply;
  hr = sorvane->Execute(command, reply);
  platform::throwIfFailed(hr, "Sorvane");
  return reply;
}

PagingQuery ImmediatePagingQuery(SorvaneFactory factory) {
  return [factory = std::move(factory)](std::string command, PagingReply done) {
    HRESULT hr = platform::S_OK;
    std::string reply;
    try {
      reply = ExecuteSorvaneCommand(factory, command);
    } catch (const platform::ComError& error) {
      // The ComError carries the HRESULT from the failed creation or call.
      hr = error.Error();
    } catch (const std::exception&) {
      hr = platform::E_FAIL;  // an in-process server that threw: a failed call
    }
    // On failure done gets an empty reply.
    if (done) done(hr, reply);
  };
}

std::string SendCommand(std::string_view receiver, std::string_view text) {
  // Receiver "12" and text "Hi" give "[send(*|12|Hi|||||)]".
  std::string command = receiver.find(':') != std::string_view::npos ? "[send(S|" : "[send(*|";
  command.append(receiver).append("|").append(text).append("|||||)]");
  return command;
}

bool IsSendAccepted(std::string_view reply) {
  // Any reply of 32 or more characters is accepted without being parsed.
  if (reply.size() >= 32) return true;
  if (reply.empty()) return false;
  // The copy gives StrToLong a NUL-terminated string, which a string_view need not be.
  return StrToLong(std::string(reply).c_str(), 0) != 0;
}

std::unique_ptr<platform::ComObject> MakeSorvaneObject(std::unique_ptr<ISorvane> implementation) {
  return std::make_unique<SorvaneObject>(std::move(implementation));
}

}  // namespace core
