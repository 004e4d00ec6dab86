// ddeclient: one DDE transaction against a service and topic, for operators and tests.
//
//   ddeclient [-t MS] [-u] request SERVICE TOPIC ITEM     prints the item's value
//   ddeclient [-t MS] poke SERVICE TOPIC ITEM VALUE
//   ddeclient [-t MS] execute SERVICE TOPIC COMMAND
//
// -t sets the transaction time-out (default 5000 ms); -u requests CF_UNICODETEXT instead of
// CF_TEXT. Arguments and output are UTF-8 and converted at this edge. Exit status 0 on success,
// 1 when the transaction failed (the DDE error code and its name are printed on stderr, e.g.
// "DDE error 0x400A (DMLERR_NO_CONV_ESTABLISHED)"), 2 for bad usage.
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dde.h"
#include "platform/text.h"

using namespace platform::dde;

namespace {

int usage() {
  std::fputs(
      "usage: ddeclient [-t MS] [-u] request SERVICE TOPIC ITEM\n"
      "       ddeclient [-t MS] poke SERVICE TOPIC ITEM VALUE\n"
      "       ddeclient [-t MS] execute SERVICE TOPIC COMMAND\n",
      stderr);
  return 2;
}

// The instance, its string handles and its conversation, released in reverse order.
struct Session {
  DWORD inst = 0;
  HSZ service = nullptr, topic = nullptr;
  HCONV conv = nullptr;
  ~Session() {
    if (conv) DdeDisconnect(conv);
    if (service) DdeFreeStringHandle(inst, service);
    if (topic) DdeFreeStringHandle(inst, topic);
    if (inst) DdeUninitialize(inst);
  }
};

// The name a DDE error code has in the DDE documentation; empty for a code that has none.
const char* errorName(UINT code) {
  static const char* const kNames[] = {
      "DMLERR_ADVACKTIMEOUT",     "DMLERR_BUSY",           "DMLERR_DATAACKTIMEOUT",   "DMLERR_DLL_NOT_INITIALIZED",
      "DMLERR_DLL_USAGE",         "DMLERR_EXECACKTIMEOUT", "DMLERR_INVALIDPARAMETER", "DMLERR_LOW_MEMORY",
      "DMLERR_MEMORY_ERROR",      "DMLERR_NOTPROCESSED",   "DMLERR_NO_CONV_ESTABLISHED", "DMLERR_POKEACKTIMEOUT",
      "DMLERR_POSTMSG_FAILED",    "DMLERR_REENTRANCY",     "DMLERR_SERVER_DIED",      "DMLERR_SYS_ERROR",
      "DMLERR_UNADVACKTIMEOUT",   "DMLERR_UNFOUND_QUEUE_ID"};
  static_assert(std::size(kNames) == DMLERR_UNFOUND_QUEUE_ID - DMLERR_ADVACKTIMEOUT + 1);
  if (code == DMLERR_NO_ERROR) return "DMLERR_NO_ERROR";
  if (code < DMLERR_ADVACKTIMEOUT || code > DMLERR_UNFOUND_QUEUE_ID) return "";
  return kNames[code - DMLERR_ADVACKTIMEOUT];
}

int failed(const char* what, UINT code) {
  const char* name = errorName(code);
  std::fprintf(stderr, "ddeclient: %s failed, DDE error 0x%04X%s%s%s\n", what, code, *name ? " (" : "", name,
               *name ? ")" : "");
  return 1;
}

// Request answers are text; UTF-16 answers are cut at the first NUL unit and narrowed.
std::string textFromReply(const std::vector<uint8_t>& bytes, bool unicode) {
  std::string text;
  if (!unicode) {
    for (uint8_t b : bytes) {
      if (b == 0) break;
      text += static_cast<char>(b);
    }
    return platform::cp1252ToUtf8(text);
  }
  std::string utf8;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned unit = bytes[i] | (bytes[i + 1] << 8);
    if (unit == 0) break;
    // A surrogate pair is one character; a lone surrogate is none and shows as U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      const unsigned low = i + 3 < bytes.size() ? bytes[i + 2] | (bytes[i + 3] << 8) : 0;
      if (unit <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        const unsigned cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        utf8 += static_cast<char>(0xF0 | (cp >> 18));
        utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        i += 2;
        continue;
      }
      unit = 0xFFFD;
    }
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
    } else if (unit < 0x800) {
      utf8 += static_cast<char>(0xC0 | (unit >> 6));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (unit >> 12));
      utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return utf8;
}

}  // namespace

int main(int argc, char** argv) {
  DWORD timeout = 5000;
  bool unicode = false;
  int at = 1;
  for (; at < argc && argv[at][0] == '-'; ++at) {
    if (std::strcmp(argv[at], "-u") == 0) {
      unicode = true;
    } else if (std::strcmp(argv[at], "-t") == 0 && at + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++at], &end, 10);
      if (end == argv[at] || *end != '\0' || value > 0x7FFFFFFF) return usage();
      timeout = static_cast<DWORD>(value);
    } else {
      return usage();
    }
  }
  if (argc - at < 4) return usage();
  const std::string command = argv[at];
  const int wanted = command == "request" ? 4 : command == "poke" ? 5 : command == "execute" ? 4 : 0;
  if (wanted == 0 || argc - at != wanted) return usage();
  std::vector<std::string> args;
  for (int i = at + 1; i < argc; ++i) args.push_back(platform::utf8ToCp1252(argv[i]));

  Session s;
  if (const UINT code = DdeInitializeA(&s.inst, nullptr, APPCMD_CLIENTONLY, 0); code != DMLERR_NO_ERROR)
    return failed("initialise", code);
  s.service = DdeCreateStringHandleA(s.inst, args[0].c_str(), CP_WINANSI);
  s.topic = DdeCreateStringHandleA(s.inst, args[1].c_str(), CP_WINANSI);
  if (!s.service || !s.topic) return usage();
  s.conv = DdeConnect(s.inst, s.service, s.topic, nullptr);
  if (!s.conv) return failed("connect", DdeGetLastError(s.inst));

  if (command == "execute") {
    const std::string& text = args[2];
    if (!DdeClientTransaction(reinterpret_cast<const uint8_t*>(text.c_str()), static_cast<DWORD>(text.size() + 1),
                              s.conv, nullptr, CF_TEXT, XTYP_EXECUTE, timeout, nullptr))
      return failed("execute", DdeGetLastError(s.inst));
    return 0;
  }
  HSZ item = DdeCreateStringHandleA(s.inst, args[2].c_str(), CP_WINANSI);
  if (!item) return usage();
  HDDEDATA result;
  if (command == "poke") {
    const std::string& text = args[3];
    result = DdeClientTransaction(reinterpret_cast<const uint8_t*>(text.c_str()),
                                  static_cast<DWORD>(text.size() + 1), s.conv, item, CF_TEXT, XTYP_POKE, timeout,
                                  nullptr);
  } else {
    result = DdeClientTransaction(nullptr, 0, s.conv, item, unicode ? CF_UNICODETEXT : CF_TEXT, XTYP_REQUEST,
                                  timeout, nullptr);
  }
  const UINT code = DdeGetLastError(s.inst);
  DdeFreeStringHandle(s.inst, item);
  if (!result) return failed(command.c_str(), code);
  if (command == "request") {
    DWORD size = 0;
    const uint8_t* bytes = DdeAccessData(result, &size);
    const std::vector<uint8_t> copy(bytes, bytes + size);
    DdeUnaccessData(result);
    DdeFreeDataHandle(result);
    std::printf("%s\n", textFromReply(copy, unicode).c_str());
  }
  return 0;
}
