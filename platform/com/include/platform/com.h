// The little of COM that this system uses: HRESULTs and the exception that carries one, class
// and interface ids, a small VARIANT, and objects created by class id or ProgID through the
// registry (platform/registry.h):
//
//   HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32   @ = path of a shared object exporting
//                                                     QuillaneComCreateObject (kCreateObjectSymbol)
//   HKEY_CLASSES_ROOT\CLSID\{id}\LocalServer32    @ = command line of a program serving the class
//   HKEY_CLASSES_ROOT\<ProgID>\CLSID              @ = {id}
//
// A local server listens on the abstract SOCK_SEQPACKET socket "@quillane/com/{id}" ($QUILLANE_NS
// prepended when set). When nobody listens, creation starts the registered program with
// "-Embedding" appended and waits until it says it is listening, as the original platform
// started local servers on demand. Every connection is one object; closing it releases the
// object. Calls are synchronous, except those a CallPipe begins and reads back later.
//
// Running an object (OleRun) and class-factory details have no effect a caller could observe
// here: a created object is running. A class with no server for the requested context fails
// with REGDB_E_CLASSNOTREG (0x80040154), as on the original platform.
//
// Objects belong to the thread that created them; the free functions may be called from any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

namespace com_wire {
class Receiver;
}

// ---- Results ----------------------------------------------------------------------------------

using HRESULT = int32_t;

constexpr HRESULT hresult(uint32_t bits) { return static_cast<HRESULT>(bits); }
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = hresult(0x800401F3);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = hresult(0x80080005);
inline constexpr HRESULT RPC_E_DISCONNECTED = hresult(0x80010108);
inline constexpr HRESULT RPC_E_TIMEOUT = hresult(0x8001011F);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000E);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);

constexpr bool succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool failed(HRESULT hr) { return hr < 0; }

// "0x80040154" style text of a result, for messages and traces.
std::string hresultText(HRESULT hr);

// The COM error object that wrappers raise for a failed HRESULT.
class ComError : public std::runtime_error {
 public:
  explicit ComError(HRESULT hr, const std::string& context = {});
  HRESULT Error() const { return hr_; }

 private:
  HRESULT hr_;
};

// Throws ComError when hr failed.
void throwIfFailed(HRESULT hr, const std::string& context = {});

// ---- Ids --------------------------------------------------------------------------------------

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, hex digits in either case).
  static std::optional<Guid> parse(std::string_view text);
  // The registry form: in braces, upper case.
  std::string toString() const;
  friend bool operator==(const Guid&, const Guid&) = default;
};

// Parses a class or interface id written in the source; throws std::invalid_argument for a
// malformed one (a programming error, found by the first test that touches it).
Guid guidFromString(std::string_view text);

extern const Guid IID_IUnknown;
extern const Guid IID_IDispatch;

// Class contexts.
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr uint32_t CLSCTX_ALL = 0x17;

// ---- Values -----------------------------------------------------------------------------------

// A VARIANT reduced to the kinds our interfaces pass: nothing, 32-bit integer, real, boolean and
// text (Windows-1252).
class Variant {
 public:
  enum class Type : uint8_t { Empty = 0, Int = 1, Real = 2, Bool = 3, Text = 4 };

  Variant() = default;
  Variant(int32_t value) : value_(value) {}
  Variant(double value) : value_(value) {}
  Variant(bool value) : value_(value) {}
  Variant(std::string value) : value_(std::move(value)) {}
  Variant(const char* value) : value_(std::string(value ? value : "")) {}

  Type type() const { return static_cast<Type>(value_.index()); }
  bool isText() const { return type() == Type::Text; }
  // The value of that kind; 0, false or empty for any other kind.
  int32_t intValue() const;
  double realValue() const;
  bool boolValue() const;
  const std::string& text() const;
  // The value as text, as a change of type to BSTR gives it (C locale, "-1"/"0" for booleans).
  std::string toText() const;

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, int32_t, double, bool, std::string> value_;
};

// ---- Objects ----------------------------------------------------------------------------------

// An object reached through IDispatch-style calls: methods are numbered (dispids), arguments
// and result are Variants. Implemented by servers; callers see proxies with the same shape.
class ComObject {
 public:
  virtual ~ComObject();
  // S_OK when the object implements the interface, else E_NOINTERFACE.
  virtual HRESULT QueryInterface(const Guid& iid) = 0;
  // Calls a method. The result is Empty when the method returns nothing.
  virtual HRESULT Invoke(int32_t dispid, std::span<const Variant> args, Variant& result) = 0;
  // The vtable side of a custom or dual interface, as QueryInterface hands it out in-process:
  // a pointer the caller casts to that interface's class, valid while this object lives. Null
  // when the object has none for iid; proxies of local-server objects never have one.
  virtual void* customInterface(const Guid& iid) {
    (void)iid;
    return nullptr;
  }
};

// The class id registered for a ProgID (directly or through its "CurVer"); CO_E_CLASSSTRING
// when the ProgID is not registered.
HRESULT clsidFromProgId(std::string_view progId, Guid& clsid);

// Creates an object of the class in the first context the class offers: in-process server,
// then local server. REGDB_E_CLASSNOTREG when none is registered for the context;
// CO_E_SERVER_EXEC_FAILURE when a local server could not be started or a module not loaded;
// E_ACCESSDENIED when the class's socket is held by a process of another user (nothing is sent
// to it, and the refusal is reported: platform/peer_credentials.h).
HRESULT createInstance(const Guid& clsid, uint32_t context, std::unique_ptr<ComObject>& object);
// The same, asking the new object for an interface: its failure (E_NOINTERFACE...) fails the
// creation, and no object is given. A local server is asked in the same exchange.
HRESULT createInstance(const Guid& clsid, uint32_t context, const Guid& iid, std::unique_ptr<ComObject>& object);
// The same for an object made for one call: over a connection kept from an earlier object of
// the same local server, the creation, the query and the first call go out together, and a
// failed creation or query fails that first call with its HRESULT instead.
HRESULT createInstanceForCall(const Guid& clsid, uint32_t context, const Guid& iid,
                              std::unique_ptr<ComObject>& object);
// The same by "{class id}" or ProgID.
HRESULT createInstance(std::string_view clsidOrProgId, uint32_t context, std::unique_ptr<ComObject>& object);

// Whether the registry, as it is now, names a server for the class in the context: without one,
// creation fails with REGDB_E_CLASSNOTREG. Starts and loads nothing.
bool isClassRegistered(const Guid& clsid, uint32_t context);

// Time allowed for a local server to start listening, and for one call to be answered.
inline constexpr int kServerStartTimeoutMs = 30000;
inline constexpr int kCallTimeoutMs = 60000;

// ---- Calls begun without waiting --------------------------------------------------------------

// Calls to objects made for one call each: over the connection kept from an earlier object of
// the class's local server, the creation with the interface, the call and the release go out as
// one request, and the reply is taken when it has come, so that the caller decides how it waits
// (a sending thread looks for the answer a moment before it sleeps in poll on fd()). Several
// calls may be under way; the server answers them in the order they were begun. A call that
// cannot be begun so (no connection kept yet, the class served in-process or not at all, a
// connection that failed) is left to the caller, who makes it with createInstanceForCall.
// Nothing here blocks, and nothing keeps time: the caller gives up calls that take too long
// (abandon).
//
// Owned by one thread.
class CallPipe {
 public:
  struct Result {
    HRESULT hr = S_OK;
    Variant value;  // the call's result when hr succeeded
    // The server closed the connection without having read the request: nothing of the call
    // ran, and it may be made again the ordinary way. hr is RPC_E_DISCONNECTED then.
    bool notRun = false;
  };

  CallPipe(const Guid& clsid, uint32_t context, const Guid& iid);
  // Calls still under way are given up (their server finishes them unobserved); an idle
  // connection is kept for the next object.
  ~CallPipe();
  CallPipe(const CallPipe&) = delete;
  CallPipe& operator=(const CallPipe&) = delete;

  // Sends the call; false when nothing was sent and the caller is to make it otherwise. Never
  // while results of a connection that ended wait to be taken.
  bool begin(int32_t dispid, std::span<const Variant> args);
  // Calls begun whose result has not been taken.
  size_t pending() const { return pending_ + ended_.size(); }
  // The connection: readable when take() may have something, -1 while there is none.
  int fd() const { return fd_.get(); }
  // Changes whenever fd() becomes another connection (a number may be used again).
  uint32_t connection() const { return connection_; }
  // The oldest call's result once it has come, without waiting. When the connection ends,
  // every call still under way gets its result: the first RPC_E_DISCONNECTED (it may have run),
  // those the server never read notRun. A connection that ended while idle is closed here.
  std::optional<Result> take();
  // Gives up every call under way (a server that does not answer): the connection is closed and
  // the calls get no result here.
  void abandon();

 private:
  void end(bool orderly);
  bool servedLocally();

  Guid clsid_;
  uint32_t context_;
  Guid iid_;
  std::string name_;  // the class's socket name
  UniqueFd fd_;
  uint32_t connection_ = 0;
  size_t pending_ = 0;                // calls sent over fd_ and not answered
  bool reset_ = false;                // the server closed with requests of ours unread
  std::vector<Result> ended_;         // results of a connection that ended, oldest last
  std::unique_ptr<com_wire::Receiver> receiver_;
  // What the registry said, and a watch that tells when its file may have changed since.
  bool local_ = false;
  std::string registryFile_;
  UniqueFd registryWatch_;
};

// ---- In-process servers -----------------------------------------------------------------------

// What an in-process server exports: creates an object of the class, or fails with
// REGDB_E_CLASSNOTREG for a class it does not serve.
using CreateObjectFunction = HRESULT (*)(const Guid& clsid, std::unique_ptr<ComObject>& object);
inline constexpr char kCreateObjectSymbol[] = "QuillaneComCreateObject";

// ---- Registration -----------------------------------------------------------------------------

// Registers a class with a description (the class key's default value) and its server.
// commandLine: the program and its arguments; each is quoted when it holds a blank.
bool registerLocalServer(const Guid& clsid, std::string_view description, const std::vector<std::string>& commandLine);
bool registerInprocServer(const Guid& clsid, std::string_view description, std::string_view modulePath);
bool registerProgId(std::string_view progId, const Guid& clsid);
// Removes the class key (and the ProgID's key when given). True when nothing of them is left.
bool unregisterClass(const Guid& clsid, std::string_view progId = {});

// ---- Local servers ----------------------------------------------------------------------------

// The abstract socket name (without its leading NUL) on which a class's local server listens.
std::string classSocketName(const Guid& clsid);

// The serving end of a local server: listens on the class's socket and gives each connection
// an object of its own, made by the factory. Clients of another user (root excepted) are hung up
// on at once and reported (platform/peer_credentials.h). Single-threaded: run() serves every connection on
// the calling thread, one request at a time. stop() may be called from any thread and from a
// signal handler.
class LocalServer {
 public:
  using Factory = std::function<std::unique_ptr<ComObject>()>;

  LocalServer(const Guid& clsid, Factory factory);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Starts listening. False when another server holds the name or the socket cannot be made.
  // When this program was started by createInstance, tells it that the server is ready.
  bool listen();
  // Serves until stop(); with idleExitMs >= 0 also returns once no client has held an object
  // for that many milliseconds and no request waits (a server started on demand ends when it
  // is no longer used; connections kept by clients for their next object are closed).
  // Stops listening when it returns; listen() may start again.
  void run(int idleExitMs = -1);
  void stop();

 private:
  struct Client;
  struct Incoming;
  void serveUntilStopped(int idleExitMs);
  void accept();
  bool serve(Client& client);

  Guid clsid_;
  Factory factory_;
  std::unique_ptr<Incoming> incoming_;  // the buffer requests are received into
  UniqueFd listenFd_;
  UniqueFd wakeFd_;
  std::vector<std::unique_ptr<Client>> clients_;
};

// True when the program was started with "-Embedding" or "/Embedding" (started on demand).
bool isEmbeddingStart(int argc, char** argv);

}  // namespace platform
