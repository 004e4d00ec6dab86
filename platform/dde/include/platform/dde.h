// A DDEML-like layer of our own: instances, string handles, data handles, conversations and
// synchronous client transactions between threads and processes, with the numeric constants,
// flags and error codes that the original library gives (callers print them).
//
// Transport: every service name an instance registers is a listening AF_UNIX SOCK_SEQPACKET
// socket in the abstract namespace, "@quillane/dde/<SERVICE>/<pid>.<instance>.<n>" with
// $QUILLANE_NS prepended when set. The service part is upper-cased and escaped, so names match
// without regard to case; the pid and instance suffix lets two processes register one service
// name. The list of bound abstract sockets (/proc/net/unix) is the name service. One socket
// connection carries one conversation; every send uses MSG_NOSIGNAL, and a partner that goes
// away ends the conversation as a disconnect.
//
// Threads: an instance and everything made in it belong to the thread that called
// DdeInitializeA. Callbacks run only on that thread: when it pumps (DdePump, or the descriptor
// from DdeGetPumpFd that a window thread watches) and while it waits inside one of its own client
// transactions, so a thread can talk to a service it serves itself. Calls from another thread
// fail with DMLERR_DLL_USAGE. String and data handles may be used on any thread.
#pragma once

#include <cstdint>

namespace platform::dde {

using UINT = uint32_t;
using DWORD = uint32_t;
using ULONG_PTR = uintptr_t;

struct HszTag;
struct HconvTag;
struct HconvListTag;
struct HddeDataTag;
using HSZ = HszTag*;
using HCONV = HconvTag*;
using HCONVLIST = HconvListTag*;
using HDDEDATA = HddeDataTag*;

using PFNCALLBACK = HDDEDATA (*)(UINT type, UINT fmt, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                                 ULONG_PTR data1, ULONG_PTR data2);

struct HSZPAIR {
  HSZ hszSvc;
  HSZ hszTopic;
};

// Conversation context: accepted and ignored, as there are no languages or security contexts.
struct CONVCONTEXT {
  UINT cb;
  UINT wFlags;
  UINT wCountryID;
  int iCodePage;
  DWORD dwLangID;
  DWORD dwSecurity;
};

struct CONVINFO {
  DWORD cb;
  ULONG_PTR hUser;
  HCONV hConvPartner;
  HSZ hszSvcPartner;   // the service the partner registered (valid while the conversation lives)
  HSZ hszServiceReq;   // the service asked for when connecting
  HSZ hszTopic;
  HSZ hszItem;         // always 0: there is no transaction in progress to name
  UINT wFmt;
  UINT wType;
  UINT wStatus;        // ST_* bits
  UINT wConvst;
  UINT wLastError;
  HCONVLIST hConvList;
};

// ---- Constants as the original library numbers them ----
inline constexpr UINT CF_TEXT = 1, CF_OEMTEXT = 7, CF_UNICODETEXT = 13;
inline constexpr int CP_WINANSI = 1004, CP_WINUNICODE = 1200;

inline constexpr UINT XCLASS_MASK = 0xFC00, XCLASS_BOOL = 0x1000, XCLASS_DATA = 0x2000, XCLASS_FLAGS = 0x4000,
                      XCLASS_NOTIFICATION = 0x8000;
inline constexpr UINT XTYPF_NOBLOCK = 0x0002, XTYPF_NODATA = 0x0004, XTYPF_ACKREQ = 0x0008;
inline constexpr UINT XTYP_ERROR = 0x8002, XTYP_ADVDATA = 0x4010, XTYP_ADVREQ = 0x2022, XTYP_ADVSTART = 0x1030,
                      XTYP_ADVSTOP = 0x8040, XTYP_EXECUTE = 0x4050, XTYP_CONNECT = 0x1062,
                      XTYP_CONNECT_CONFIRM = 0x8072, XTYP_XACT_COMPLETE = 0x8080, XTYP_POKE = 0x4090,
                      XTYP_REGISTER = 0x80A2, XTYP_REQUEST = 0x20B0, XTYP_DISCONNECT = 0x80C2,
                      XTYP_UNREGISTER = 0x80D2, XTYP_WILDCONNECT = 0x20E2, XTYP_MONITOR = 0x80F2;
inline constexpr UINT XTYP_MASK = 0x00F0;

inline constexpr DWORD APPCLASS_STANDARD = 0x0, APPCMD_CLIENTONLY = 0x10, APPCMD_FILTERINITS = 0x20;
inline constexpr DWORD CBF_FAIL_SELFCONNECTIONS = 0x1000, CBF_FAIL_CONNECTIONS = 0x2000, CBF_FAIL_ADVISES = 0x4000,
                       CBF_FAIL_EXECUTES = 0x8000, CBF_FAIL_POKES = 0x10000, CBF_FAIL_REQUESTS = 0x20000,
                       CBF_FAIL_ALLSVRXACTIONS = 0x3F000, CBF_SKIP_CONNECT_CONFIRMS = 0x40000,
                       CBF_SKIP_REGISTRATIONS = 0x80000, CBF_SKIP_UNREGISTRATIONS = 0x100000,
                       CBF_SKIP_DISCONNECTS = 0x200000, CBF_SKIP_ALLNOTIFICATIONS = 0x3C0000;

inline constexpr UINT DNS_REGISTER = 0x1, DNS_UNREGISTER = 0x2, DNS_FILTERON = 0x4, DNS_FILTEROFF = 0x8;

inline constexpr UINT DDE_FACK = 0x8000, DDE_FBUSY = 0x4000, DDE_FNOTPROCESSED = 0x0000;
inline constexpr UINT HDATA_APPOWNED = 0x0001;

inline constexpr UINT ST_CONNECTED = 0x0001, ST_ADVISE = 0x0002, ST_ISLOCAL = 0x0004, ST_BLOCKED = 0x0008,
                      ST_CLIENT = 0x0010, ST_TERMINATED = 0x0020, ST_INLIST = 0x0040, ST_BLOCKNEXT = 0x0080,
                      ST_ISSELF = 0x0100;
inline constexpr DWORD QID_SYNC = 0xFFFFFFFF;
inline constexpr DWORD TIMEOUT_ASYNC = 0xFFFFFFFF;

inline constexpr UINT DMLERR_NO_ERROR = 0, DMLERR_ADVACKTIMEOUT = 0x4000, DMLERR_BUSY = 0x4001,
                      DMLERR_DATAACKTIMEOUT = 0x4002, DMLERR_DLL_NOT_INITIALIZED = 0x4003, DMLERR_DLL_USAGE = 0x4004,
                      DMLERR_EXECACKTIMEOUT = 0x4005, DMLERR_INVALIDPARAMETER = 0x4006, DMLERR_LOW_MEMORY = 0x4007,
                      DMLERR_MEMORY_ERROR = 0x4008, DMLERR_NOTPROCESSED = 0x4009,
                      DMLERR_NO_CONV_ESTABLISHED = 0x400A, DMLERR_POKEACKTIMEOUT = 0x400B,
                      DMLERR_POSTMSG_FAILED = 0x400C, DMLERR_REENTRANCY = 0x400D, DMLERR_SERVER_DIED = 0x400E,
                      DMLERR_SYS_ERROR = 0x400F, DMLERR_UNADVACKTIMEOUT = 0x4010, DMLERR_UNFOUND_QUEUE_ID = 0x4011;

// ---- Instances ----

// Makes a new instance on the calling thread (*pidInst must be 0). afCmd: APPCMD_* and CBF_* bits;
// a client-only instance can neither register names nor be connected to. DMLERR_NO_ERROR, or
// DMLERR_INVALIDPARAMETER / DMLERR_SYS_ERROR.
UINT DdeInitializeA(DWORD* pidInst, PFNCALLBACK callback, DWORD afCmd, DWORD ulRes);
// Ends every conversation (partners see a disconnect), unregisters every name, frees the instance.
bool DdeUninitialize(DWORD idInst);
// The instance's last error, which this call resets. Every client transaction and connect resets
// it when it starts, so the code always belongs to the latest call.
UINT DdeGetLastError(DWORD idInst);

// A descriptor that becomes readable when the instance has work for DdePump (-1 when unknown).
int DdeGetPumpFd(DWORD idInst);
// Handles what has arrived for the instance, waiting up to timeoutMs (0: none, <0: no limit) for
// the first message. Returns the number of messages handled, -1 for a bad instance or thread.
int DdePump(DWORD idInst, int timeoutMs);

// ---- String handles (case-insensitive names) ----
HSZ DdeCreateStringHandleA(DWORD idInst, const char* text, int codePage);
bool DdeFreeStringHandle(DWORD idInst, HSZ hsz);
bool DdeKeepStringHandle(DWORD idInst, HSZ hsz);
// Length of the text without its NUL; with a buffer, copies at most cchMax - 1 characters and a NUL.
DWORD DdeQueryStringA(DWORD idInst, HSZ hsz, char* text, DWORD cchMax, int codePage);
// <0, 0 or >0 comparing the texts without regard to case; a null handle sorts first.
int DdeCmpStringHandles(HSZ hsz1, HSZ hsz2);

// ---- Data handles ----
HDDEDATA DdeCreateDataHandle(DWORD idInst, const void* src, DWORD cb, DWORD cbOff, HSZ hszItem, UINT fmt,
                             UINT afCmd);
// Pointer to the handle's bytes (valid until it is freed) and their count.
uint8_t* DdeAccessData(HDDEDATA data, DWORD* size);
bool DdeUnaccessData(HDDEDATA data);
// Copies up to cbMax bytes from offset cbOff; with a null destination returns the size.
DWORD DdeGetData(HDDEDATA data, void* dst, DWORD cbMax, DWORD cbOff);
bool DdeFreeDataHandle(HDDEDATA data);

// ---- Names and conversations ----
// DNS_REGISTER makes hsz1 reachable as a service of this instance; DNS_UNREGISTER removes it
// (hsz1 0: every name). Returns non-zero on success.
HDDEDATA DdeNameService(DWORD idInst, HSZ hsz1, HSZ hsz2, UINT afCmd);
// Connects to the first instance that registered the service (any service for 0) and accepts
// the topic (any topic for 0). 0 with DMLERR_NO_CONV_ESTABLISHED when nobody accepts.
HCONV DdeConnect(DWORD idInst, HSZ hszService, HSZ hszTopic, const CONVCONTEXT* context);
bool DdeDisconnect(HCONV conv);
// One conversation for every service/topic pair that answers a wild connect.
HCONVLIST DdeConnectList(DWORD idInst, HSZ hszService, HSZ hszTopic, HCONVLIST previous,
                         const CONVCONTEXT* context);
HCONV DdeQueryNextServer(HCONVLIST list, HCONV previous);
bool DdeDisconnectList(HCONVLIST list);
// Fills info (info->cb says how much) for idTransaction QID_SYNC; 0 for an unknown conversation.
UINT DdeQueryConvInfo(HCONV conv, DWORD idTransaction, CONVINFO* info);

// A synchronous transaction: XTYP_REQUEST (returns a data handle the caller frees), XTYP_POKE,
// XTYP_EXECUTE (data with hszItem 0), XTYP_ADVSTART, XTYP_ADVSTOP (return 1). data may be a data
// handle when cbData is 0xFFFFFFFF. 0 on failure, with the reason in DdeGetLastError:
// DMLERR_NOTPROCESSED (refused), DMLERR_BUSY, a *ACKTIMEOUT code, DMLERR_NO_CONV_ESTABLISHED (the
// conversation has ended). *result receives the partner's status flags when given.
HDDEDATA DdeClientTransaction(const uint8_t* data, DWORD cbData, HCONV conv, HSZ hszItem, UINT fmt, UINT type,
                              DWORD timeoutMs, DWORD* result);
// Asks the callback (XTYP_ADVREQ) for new data of every advise loop on topic/item (0: any) and
// sends it to the partners.
bool DdePostAdvise(DWORD idInst, HSZ hszTopic, HSZ hszItem);

}  // namespace platform::dde
