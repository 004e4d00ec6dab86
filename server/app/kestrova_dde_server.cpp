/*
 * Turns a DDE execute on the Signal topic, sent as ANSI or UTF-16 bytes, into an ANSI string. It
 * checks the string's bracketed wrapper, passes the inner text to the callback and records the
 * outcome in the Result item, which OnCreated registers under the topic.
 */
#include "kestrova_dde_server.h"

#include "foundation/text_utils.h"
#include "platform/text.h"

namespace kestrova {
namespace {

constexpr uint32_t kCfText = 1;
constexpr uint32_t kCfUnicodeText = 13;
constexpr std::string_view kPrefix = "[messageid(";
constexpr std::string_view kSuffix = ")]";

}  // namespace

CMsgResultItem::~CMsgResultItem() = default;

CMsgSignalTopic::~CMsgSignalTopic() = default;

bool CMsgSignalTopic::Execute(uint32_t fmt, const void* data, int len) {
  std::string command;
  if (data != nullptr && len > 0) {
    if (fmt == kCfText) command = ReadAnsiData(data, len);
    else if (fmt == kCfUnicodeText) command = Utf16ToAnsi(ReadUtf16Data(data, len));
  }
  TrimSpaces(command);
  // Reset before any check, so every rejected command leaves Result at 0.
  result_.SetValue(int32_t{0});
  const std::string lower = platform::toLower1252(command);
  // The wrapper is matched on a lowercased copy, but the text is cut from the original, so its
  // case survives. Example: "[MessageId(Door 3)]" has length 19 and yields substr(11, 6) = "Door
  // 3". A length of 13 or less ("[messageid()]") is rejected, so the text is never empty.
  if (command.size() <= kPrefix.size() + kSuffix.size() || lower.compare(0, kPrefix.size(), kPrefix) != 0 ||
      lower.compare(lower.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  // An empty callback still counts as taken and sets Result to 1.
  if (signal_) signal_(command.substr(kPrefix.size(), command.size() - kPrefix.size() - kSuffix.size()));
  result_.SetValue(int32_t{1});
  return true;
}

CKestrovaDdeServer::CKestrovaDdeServer(CMsgSignalTopic::Signal signal) : topic_(result_, std::move(signal)) {}

CKestrovaDdeServer::~CKestrovaDdeServer() = default;

bool CKestrovaDdeServer::OnCreated() {
  topic_.Create("Signal");
  AddTopic(&topic_);
  result_.Create("Result", false);
  topic_.AddItem(&result_);
  return true;
}

}  // namespace kestrova
