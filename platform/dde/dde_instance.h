// Instances and conversations of the DDE layer, the process-wide table that owns them, and the
// pump that serves them. Internal to platform_dde.
#pragma once

#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dde_handles.h"
#include "dde_wire.h"
#include "platform/dde.h"
#include "platform/unique_fd.h"

namespace platform::dde::detail {

struct Advise {
  std::string item;
  UINT fmt;
  UINT flags;
};

// Owned by its instance; touched only on the instance's thread.
struct Conversation {
  uint32_t id = 0;
  UniqueFd fd;
  bool client = false;
  bool self = false;
  bool local = false;
  bool terminated = false;
  bool probe = false;       // a wild-connect query, never handed out
  bool notifying = false;   // its XTYP_DISCONNECT callback runs: handles stay valid until it returns
  std::string topic;
  std::string service;  // the partner's registered service (client) or our own (server)
  HSZ hszService = nullptr;
  HSZ hszServiceReq = nullptr;
  HSZ hszTopic = nullptr;
  std::vector<Advise> advises;
  uint32_t nextSeq = 1;
  uint32_t awaiting = 0;
  std::optional<Frame> reply;
  uint32_t list = 0;

  ~Conversation() {
    for (HSZ h : {hszService, hszServiceReq, hszTopic})
      if (h) freeString(h);
  }
};

struct Registration {
  std::string service;
  std::string name;  // its socket's
  HSZ hsz = nullptr;
  UniqueFd fd;
};

// A partner that reached one of our registrations and has not yet asked for a conversation.
struct PendingPeer {
  int fd;
  std::string service;  // the registration it reached
  uint32_t deadline;    // tick by which its connect must have arrived
  pid_t pid;            // its process, as the kernel knows it
};

// A topic this instance named in its answer to a partner's wild connect: the partner's connect
// to it that follows is accepted without asking the application again.
struct WildOffer {
  pid_t pid;
  std::string service;
  std::string topic;
  uint32_t deadline;
};

// Bounds on what partners that connect but do not speak may hold.
inline constexpr uint32_t kPendingConnectMs = 1000;  // a partner's connect must arrive within this
inline constexpr std::size_t kMaxPendingPeers = 32;  // accepted, connect not yet arrived
inline constexpr uint32_t kAcceptPauseMs = 250;      // no descriptor left: try accepting again after this
inline constexpr uint32_t kWildOfferMs = 5000;       // an offered topic may be connected to for this long
inline constexpr std::size_t kMaxWildOffers = 256;

// One instance; owned by the process table, used only by the thread that made it.
struct Instance {
  DWORD id = 0;
  std::thread::id thread;
  PFNCALLBACK callback = nullptr;
  DWORD afCmd = 0;
  UINT lastError = 0;
  UniqueFd epfd;
  // Readable while a disconnect notice waits to be delivered: a notice is queued when a socket
  // ends, and a window thread that only watches epfd must still hear of it.
  UniqueFd wakeFd;
  // Readable when a pending partner's time is up or accepting may resume (see serveTimers).
  UniqueFd timerFd;
  // The registrations' sockets are watched: not while kMaxPendingPeers partners are pending, nor
  // for kAcceptPauseMs after accepting failed for want of descriptors (the listening socket
  // would stay readable and the pump would spin).
  bool listening = true;
  bool acceptPaused = false;
  uint32_t acceptResumeAt = 0;
  std::vector<WildOffer> wildOffers;
  uint32_t nextRegistration = 1;
  std::vector<Registration> registrations;
  std::map<int, PendingPeer> pending;
  std::map<uint32_t, std::unique_ptr<Conversation>> convs;
  std::map<int, uint32_t> convByFd;
  std::map<uint32_t, std::vector<uint32_t>> lists;
  std::deque<uint32_t> disconnects;

  ~Instance() {
    for (auto& r : registrations)
      if (r.hsz) freeString(r.hsz);
    for (auto& [fd, peer] : pending) ::close(fd);
    convs.clear();  // their sockets leave epfd while it is still open
  }
  bool clientOnly() const { return (afCmd & APPCMD_CLIENTONLY) != 0; }
};

// The process-wide tables: instances by id, and the owner of every conversation and list
// handle (those calls carry no instance). Guarded by one lock; an Instance itself is used only
// by its own thread, which alone may remove it.
struct Process {
  std::mutex mutex;
  std::map<DWORD, std::unique_ptr<Instance>> instances;
  std::map<uint32_t, DWORD> convOwner;
  std::map<uint32_t, DWORD> listOwner;
  uint32_t nextId = 1;
};

Process& process();
// The instances the calling thread created; a wait pumps them all.
std::vector<DWORD>& threadInstances();
uint32_t newId();

// The instance, when it exists and the calling thread owns it; null otherwise.
Instance* ownInstance(DWORD id);
Instance* ownerOfConv(uint32_t conv);
Conversation* findConv(Instance* in, uint32_t conv);

inline uint32_t convId(HCONV h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
inline HCONV convHandle(uint32_t id) { return reinterpret_cast<HCONV>(static_cast<uintptr_t>(id)); }
inline HDDEDATA flagResult(uintptr_t v) { return reinterpret_cast<HDDEDATA>(v); }
inline uintptr_t resultValue(HDDEDATA h) { return reinterpret_cast<uintptr_t>(h); }

void watch(Instance* in, int fd);
void unwatch(Instance* in, int fd);
Conversation* addConv(Instance* in, std::unique_ptr<Conversation> conv);
void removeConv(Instance* in, uint32_t id);
// The partner went away or broke the protocol: the conversation ends, and the instance hears of
// it (XTYP_DISCONNECT) at its next pump.
void terminate(Instance* in, Conversation* c);

HDDEDATA callBack(Instance* in, UINT type, UINT fmt, uint32_t conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                  ULONG_PTR data1, ULONG_PTR data2);

// An owned string handle for the span of one callback.
struct TempString {
  HSZ h;
  explicit TempString(const std::string& text) : h(makeString(text)) {}
  ~TempString() {
    if (h) freeString(h);
  }
  TempString(const TempString&) = delete;
  TempString& operator=(const TempString&) = delete;
};

// The bytes of a data handle a callback returned; the handle is freed unless the application owns it.
std::vector<uint8_t> takeData(HDDEDATA h);
Frame replyTo(const Frame& request, uint32_t status);

// Makes the pump descriptor readable exactly while a disconnect notice can be delivered (one
// that a client transaction of this thread still waits on cannot, until that wait is over).
void updateWake(DWORD instId);

// Serves one descriptor of the instance that epoll reported (accept, connect, transaction).
void handleFd(DWORD instId, int fd);
// Drops pending partners whose time is up and expired wild offers, resumes or pauses watching
// the registrations, and sets the timer descriptor for the next deadline. Runs at every pump.
void serveTimers(Instance* in);
// Watches or stops watching every registration's socket.
void setListening(Instance* in, bool on);
// Handles what has arrived for the instance, waiting up to timeoutMs for the first message.
int pumpInstance(DWORD instId, int timeoutMs);
// Pumps every instance of the calling thread until done() or the time is up, so that a thread
// waiting for its own service still serves it.
bool waitFor(const std::function<bool()>& done, int timeoutMs);

}  // namespace platform::dde::detail
