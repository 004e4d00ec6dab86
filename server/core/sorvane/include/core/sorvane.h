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

// Creates an object, runs the command and releases the object. Throws platform::ComError with
// the HRESULT of a failed creation or call.
std::string ExecuteSorvaneCommand(const SorvaneFactory& factory, const std::string& command);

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

// The receiver names of a list reply: entries separated by '|', each "name[...]"; leading
// blanks and tabs are skipped and the text before the entry's last '[' is the name (the whole
// entry when it has none). Empty names are left out.
std::vector<std::string> ParseReceiverNames(std::string_view reply);

// Commands whose reply nobody reads: a COM error is ignored as well.
void CheckPagingServer(const SorvaneFactory& factory);
void ShowPagingServerSetup(const SorvaneFactory& factory, const char* setupCommand);
// The receivers and then the groups the server knows; empty when it cannot be asked.
std::vector<std::string> GetPagingReceiverNames(const SorvaneFactory& factory);

// ---- The server end ---------------------------------------------------------------------------

// A COM object that serves an ISorvane implementation to clients (in-process or local server).
std::unique_ptr<platform::ComObject> MakeSorvaneObject(std::unique_ptr<ISorvane> implementation);

}  // namespace core
