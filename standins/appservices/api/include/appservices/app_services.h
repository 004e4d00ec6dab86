// The services server: one interface, IAppServices, that shows the language choice, the help,
// the about box and the diagnostics window for the programs of the gateway. A new object is
// created for each command and released after it, through COM (platform/com.h). The stand-in
// (standins/appservices) serves the same interface.
//
// The methods follow those of IDispatch in the interface's table; their dispatch ids are those
// slot numbers (7, 10, 11, 12), the numbering the callers have always used. Texts are
// Windows-1252. An object belongs to the thread that created it (the caller's window thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/com.h"

namespace appservices {

// Not implemented: ShowHelp's answer when no program to view the help is installed.
inline constexpr platform::HRESULT E_NOTIMPL = platform::hresult(0x80004001);
// The creation's answer when the registered module cannot be loaded (it is gone).
inline constexpr platform::HRESULT E_MODULE_NOT_FOUND = platform::hresult(0x8007007E);

class IAppServices {
 public:
  static const platform::Guid IID;    // the interface
  static const platform::Guid CLSID;  // the services server's class
  static constexpr int32_t kShowAboutDispid = 7;
  static constexpr int32_t kShowHelpDispid = 10;
  static constexpr int32_t kShowDiagnosticsDispid = 11;
  static constexpr int32_t kSelectLanguageDispid = 12;
  // Every context the callers ask for: in-process, handler, local and remote server.
  static constexpr uint32_t kClassContext = platform::CLSCTX_ALL;

  virtual ~IAppServices() = default;
  // The about box of program (its full path ending in ".EXE"); text is the caller's extra.
  virtual platform::HRESULT ShowAbout(const std::string& program, const std::string& text) = 0;
  // Shows a help file. E_INVALIDARG when the file is not there, E_NOTIMPL when nothing can
  // show it.
  virtual platform::HRESULT ShowHelp(const std::string& helpFile) = 0;
  virtual platform::HRESULT ShowDiagnostics(const std::string& text) = 0;
  // Lets the user choose a language index (0 German, 1 English, 2 French, ...); chosen is the
  // current index when the user cancels. flags: what the caller offers (7 here).
  virtual platform::HRESULT SelectLanguage(int32_t current, int32_t flags, int32_t& chosen) = 0;
};

// Makes one services object; the HRESULT of a failed creation. An object left empty with a
// success stands for a server that lacks the interface.
using AppServicesFactory = std::function<platform::HRESULT(std::unique_ptr<IAppServices>&)>;

// The factory of the real server: creates the class through COM and asks for IAppServices. A
// server without the interface gives S_OK and no object, as the callers' smart pointer did.
platform::HRESULT CreateAppServices(std::unique_ptr<IAppServices>& services);

// Creates an object, runs call on it and releases it. Throws platform::ComError with the
// HRESULT of a failed creation or call, and E_POINTER when there was no object to call.
void CallAppServices(const AppServicesFactory& factory, const std::function<platform::HRESULT(IAppServices&)>& call);

// ---- The server end ---------------------------------------------------------------------------

// A COM object that serves an IAppServices implementation to clients.
std::unique_ptr<platform::ComObject> MakeAppServicesObject(std::unique_ptr<IAppServices> implementation);

}  // namespace appservices
