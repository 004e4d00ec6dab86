/*
 * Joins both ends of IAppServices to the COM dispatch layer. On the client side ComAppServices
 * owns a created object and turns each method into Invoke with a dispatch id and Variant
 * arguments. On the server side AppServicesObject checks the argument count and types of each
 * Invoke and forwards it to an implementation. CreateAppServices creates the registered class and
 * checks for the interface, and CallAppServices runs one call on a new object and turns every
 * failure into a thrown ComError.
 */
#include "appservices/app_services.h"

namespace appservices {
namespace {

using platform::HRESULT;
using platform::Variant;

// The client's view of a services object created through COM.
class ComAppServices final : public IAppServices {
 public:
  explicit ComAppServices(std::unique_ptr<platform::ComObject> object) : object_(std::move(object)) {}
  HRESULT ShowAbout(const std::string& program, const std::string& text) override {
    return call(kShowAboutDispid, {Variant(program), Variant(text)});
  }
  HRESULT ShowHelp(const std::string& helpFile) override { return call(kShowHelpDispid, {Variant(helpFile)}); }
  HRESULT ShowDiagnostics(const std::string& text) override { return call(kShowDiagnosticsDispid, {Variant(text)}); }
  // `chosen` is written only on success, and it falls back to `current` when the result is not an
  // integer. On failure it keeps its old value.
  HRESULT SelectLanguage(int32_t current, int32_t flags, int32_t& chosen) override {
    Variant result;
    const Variant args[] = {Variant(current), Variant(flags)};
    const HRESULT hr = object_->Invoke(kSelectLanguageDispid, args, result);
    if (platform::succeeded(hr)) chosen = result.type() == Variant::Type::Int ? result.intValue() : current;
    return hr;
  }

 private:
  // For the methods without a result, whose Variant is discarded. The span views the initializer
  // list, which lives until the call returns.
  HRESULT call(int32_t dispid, std::initializer_list<Variant> args) {
    Variant ignored;
    return object_->Invoke(dispid, std::span<const Variant>(args.begin(), args.size()), ignored);
  }

  std::unique_ptr<platform::ComObject> object_;
};

// The server's dispatch object around an implementation.
class AppServicesObject final : public platform::ComObject {
 public:
  explicit AppServicesObject(std::unique_ptr<IAppServices> implementation)
      : implementation_(std::move(implementation)) {}
  // Supports IAppServices, IDispatch and IUnknown, and nothing else.
  HRESULT QueryInterface(const platform::Guid& iid) override {
    return iid == IAppServices::IID || iid == platform::IID_IDispatch || iid == platform::IID_IUnknown
               ? platform::S_OK
               : platform::E_NOINTERFACE;
  }
  // The argument count is checked before any `args[i]` is read, so the indexing stays in bounds.
  // Text arguments are converted with toText whatever their type, but SelectLanguage needs
  // integers.
  HRESULT Invoke(int32_t dispid, std::span<const Variant> args, Variant& result) override {
    switch (dispid) {
      case IAppServices::kShowAboutDispid:
        if (args.size() != 2) return platform::DISP_E_BADPARAMCOUNT;
        return implementation_->ShowAbout(args[0].toText(), args[1].toText());
      case IAppServices::kShowHelpDispid:
        if (args.size() != 1) return platform::DISP_E_BADPARAMCOUNT;
        return implementation_->ShowHelp(args[0].toText());
      case IAppServices::kShowDiagnosticsDispid:
        if (args.size() != 1) return platform::DISP_E_BADPARAMCOUNT;
        return implementation_->ShowDiagnostics(args[0].toText());
      case IAppServices::kSelectLanguageDispid: {
        if (args.size() != 2) return platform::DISP_E_BADPARAMCOUNT;
        if (args[0].type() != Variant::Type::Int || args[1].type() != Variant::Type::Int)
          return platform::DISP_E_TYPEMISMATCH;
        // Starts from the current index, so an implementation that leaves `chosen` alone returns
        // the current language.
        int32_t chosen = args[0].intValue();
        const HRESULT hr = implementation_->SelectLanguage(args[0].intValue(), args[1].intValue(), chosen);
        // The result is set only on success, so a failed call leaves it as the caller gave it.
        if (platform::succeeded(hr)) result = Variant(chosen);
        return hr;
      }
      default:
        return platform::DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  std::unique_ptr<IAppServices> implementation_;
};

}  // namespace

const platform::Guid IAppServices::IID = platform::guidFromString("{1B775BE7-FE40-4459-BA61-3089B987CC27}");
const platform::Guid IAppServices::CLSID = platform::guidFromString("{6223D337-5AEA-498D-AE07-94794D864052}");

HRESULT CreateAppServices(std::unique_ptr<IAppServices>& services) {
  // Emptied first, so that every return without an object leaves the caller's pointer empty.
  services.reset();
  std::unique_ptr<platform::ComObject> object;
  const HRESULT hr = platform::createInstance(IAppServices::CLSID, IAppServices::kClassContext, object);
  if (platform::failed(hr)) return hr;
  // Created as IUnknown and then asked for the interface: without it the pointer stays empty,
  // and only the call finds out.
  const HRESULT asked = object->QueryInterface(IAppServices::IID);
  // A server without the interface is success with no object, which CallAppServices turns into
  // E_POINTER. Any other failure is passed on.
  if (asked == platform::E_NOINTERFACE) return platform::S_OK;
  if (platform::failed(asked)) return asked;
  services = std::make_unique<ComAppServices>(std::move(object));
  return platform::S_OK;
}

// The object lives only for this call and is released through its unique_ptr, also when a failure
// throws. A factory that succeeds without an object throws E_POINTER.
void CallAppServices(const AppServicesFactory& factory, const std::function<HRESULT(IAppServices&)>& call) {
  std::unique_ptr<IAppServices> services;
  platform::throwIfFailed(factory(services), "AppServices");
  if (!services) throw platform::ComError(platform::E_POINTER, "AppServices");
  platform::throwIfFailed(call(*services), "AppServices");
}

// The returned object owns the implementation and forwards each dispatched call to it.
std::unique_ptr<platform::ComObject> MakeAppServicesObject(std::unique_ptr<IAppServices> implementation) {
  return std::make_unique<AppServicesObject>(std::move(implementation));
}

}  // namespace appservices
