// The paging server Sorvane: one interface, ISorvane, whose Execute takes a command text and
// gives a reply text. A new object is created for every command and released after it, through
// COM (platform/com.h). The commands the system sends, and how their replies are read, are here
// too. The stand-in server (standins/sorvane) serves the same interface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace core {

class ISorvane {
 public:
  static const platform::Guid IID;    // the interface
  static const platform::Guid CLSID;  // the paging server's class
  // Execute is the first method after those of IDispatch; this is its dispatch id.
  static constexpr int32_t kExecuteDispid = 1;
  // Every context the original asked for: in-process, handler, local and remote server.
  static constexpr uint32_t kClassContext = platform::CLSCTX_ALL;

  virtual ~ISorvane() = default;
  // Runs one command. A failed result means the call itself failed; reply is then unchanged.
  virtual platform::HRESULT Execute(const std::string& command, std::string& reply) = 0;
};

// Makes one paging-server object; the HRESULT of a failed creation.
using SorvaneFactory = std::function<platform::HRESULT(std::unique_ptr<ISorvane>&)>;

// The factory of the real server: creates the class through COM and asks for ISorvane.
platform::HRESULT CreateSorvane(std::unique_ptr<ISorvane>& sorvane);

// The sending thread's shorter way for a factory that makes the real server's objects through
// COM (CreateSorvane): over the connection kept to its local server, each command's object is
// made, called and released with one request, and the reply is read once it has come
// (platform::CallPipe). Null for any other factory, whose objects only the factory makes.
std::unique_ptr<platform::CallPipe> SorvaneCallPipe(const SorvaneFactory& factory);

// Creates an object, runs the command and releases the object. Throws platform::ComError with
// the HRESULT of a failed creation or call.
std::string ExecuteSorvaneCommand(const SorvaneFactory& factory, const std::string& command);

// The answer to one command: hr is S_OK when the server answered, and reply is its answer then.
using PagingReply = std::function<void(platform::HRESULT hr, const std::string& reply)>;
// How a caller on the window thread asks the paging server without waiting for it: the command
// is queued, and done runs later on the window thread, in the order the commands were queued
// (DispatchDocument::pagingQuery). done may be empty when nobody reads the reply.
using PagingQuery = std::function<void(std::string command, PagingReply done)>;
// A query that runs each command at once on the caller's thread, with the COM error's HRESULT
// (E_FAIL for anything else an in-process server throws) as the failure: for callers that have
// no sending thread.
PagingQuery ImmediatePagingQuery(SorvaneFactory factory);

// ---- Commands ---------------------------------------------------------------------------------

inline constexpr char kCheckCommand[] = "[check(Kestrova)]";
inline constexpr char kReceiverSetupCommand[] = "[setup(E)]";
inline constexpr char kVoiceSetupCommand[] = "[setup(V)]";
inline constexpr char kReceiversQuery[] = "[GetValue(Setup.Receivers)]";
inline constexpr char kGroupsQuery[] = "[GetValue(Setup.Groups)]";

// "[send(*|" receiver "|" text "|||||)]", with "[send(S|" when the receiver holds ':'.
std::string SendCommand(std::string_view receiver, std::string_view text);

// A reply to a send means success when it has 32 or more characters, or when its leading number
// (strtol rules, base from the prefix) is not 0.
bool IsSendAccepted(std::string_view reply);

// ---- The server end ---------------------------------------------------------------------------

// A COM object that serves an ISorvane implementation to clients (in-process or local server).
std::unique_ptr<platform::ComObject> MakeSorvaneObject(std::unique_ptr<ISorvane> implementation);

}  // namespace core
