/*
 * Turns raw CAPI messages from the driver into a normalized form the library's decoder can read,
 * and holds one structured message together with the storage its structs need.
 * NormalizeCapiMessage checks the head and looks up the command's parameter layout in kLayouts. It
 * then writes every parameter out again through parseParameters. That step rewrites struct
 * prefixes in their shortest form, supplies an empty struct where the last struct of a composite
 * is missing, and drops whole structs that come after the known parameters.
 * CapiMessage::takeFromDriver runs that normalization, decodes the result into cmsg_ and copies a
 * DATA_B3_IND's data block; header() must come before addStruct(), since it clears the structs the
 * message owns.
 */
#include "isdnctl/capi_message.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace quandel {
namespace {

// Parameters of a message after its 12-byte head (length, application id, command,
// subcommand, message number, address): w word, d double word, q quad word, s struct,
// B the B protocol and A additional info (structs made of further parameters).
struct Layout {
  uint8_t command;
  uint8_t subcommand;
  // One letter per parameter after the head, in order; an empty string means the message is the
  // head alone, as with CONNECT_ACTIVE_RESP.
  const char* parameters;
};

constexpr uint8_t kReq = CAPI_REQ;
constexpr uint8_t kConf = CAPI_CONF;
constexpr uint8_t kInd = CAPI_IND;
constexpr uint8_t kResp = CAPI_RESP;

// Searched front to back by findLayout; a command/subcommand pair missing here is refused by
// NormalizeCapiMessage as an unknown command, and by CapiPut through IsCapiMessageKnown before any
// encoding.
constexpr Layout kLayouts[] = {
    {CAPI_ALERT, kReq, "A"},
    {CAPI_ALERT, kConf, "w"},
    {CAPI_CONNECT, kReq, "wssssBsssA"},
    {CAPI_CONNECT, kConf, "w"},
    {CAPI_CONNECT, kInd, "wsssssssA"},
    {CAPI_CONNECT, kResp, "wBsssA"},
    {CAPI_CONNECT_ACTIVE, kInd, "sss"},
    {CAPI_CONNECT_ACTIVE, kResp, ""},
    {CAPI_CONNECT_B3_ACTIVE, kInd, "s"},
    {CAPI_CONNECT_B3_ACTIVE, kResp, ""},
    {CAPI_CONNECT_B3, kReq, "s"},
    {CAPI_CONNECT_B3, kConf, "w"},
    {CAPI_CONNECT_B3, kInd, "s"},
    {CAPI_CONNECT_B3, kResp, "ws"},
    {CAPI_CONNECT_B3_T90_ACTIVE, kInd, "s"},
    {CAPI_CONNECT_B3_T90_ACTIVE, kResp, ""},
    {CAPI_DATA_B3, kReq, "dwwwq"},
    {CAPI_DATA_B3, kConf, "ww"},
    {CAPI_DATA_B3, kInd, "dwwwq"},
    {CAPI_DATA_B3, kResp, "w"},
    {CAPI_DISCONNECT_B3, kReq, "s"},
    {CAPI_DISCONNECT_B3, kConf, "w"},
    {CAPI_DISCONNECT_B3, kInd, "ws"},
    {CAPI_DISCONNECT_B3, kResp, ""},
    {CAPI_DISCONNECT, kReq, "A"},
    {CAPI_DISCONNECT, kConf, "w"},
    {CAPI_DISCONNECT, kInd, "w"},
    {CAPI_DISCONNECT, kResp, ""},
    {CAPI_FACILITY, kReq, "ws"},
    {CAPI_FACILITY, kConf, "wws"},
    {CAPI_FACILITY, kInd, "ws"},
    {CAPI_FACILITY, kResp, "ws"},
    {CAPI_INFO, kReq, "sA"},
    {CAPI_INFO, kConf, "w"},
    {CAPI_INFO, kInd, "ws"},
    {CAPI_INFO, kResp, ""},
    {CAPI_LISTEN, kReq, "dddss"},
    {CAPI_LISTEN, kConf, "w"},
    {CAPI_MANUFACTURER, kReq, "ddds"},
    {CAPI_MANUFACTURER, kConf, "ddds"},
    {CAPI_MANUFACTURER, kInd, "ddds"},
    {CAPI_MANUFACTURER, kResp, "ddds"},
    {CAPI_RESET_B3, kReq, "s"},
    {CAPI_RESET_B3, kConf, "w"},
    {CAPI_RESET_B3, kInd, "s"},
    {CAPI_RESET_B3, kResp, ""},
    {CAPI_SELECT_B_PROTOCOL, kReq, "B"},
    {CAPI_SELECT_B_PROTOCOL, kConf, "w"},
};

// The parameters inside the two composite structs; the last of each came with a later edition
// of the standard and may be missing.
constexpr const char* kBProtocolParameters = "wwwssss";
// An additional info that ends after its fourth struct is written out with a fifth, empty one (a
// single 0 byte), so the decoder always finds all five.
constexpr const char* kAdditionalInfoParameters = "sssss";

// Length word, application id word, command, subcommand, message number word and four-byte
// address: 2 + 2 + 1 + 1 + 2 + 4 = 12.
constexpr size_t kHeadLength = 12;

// The trace name of a code without a name of its own.
std::string hexName(uint8_t code) {
  char text[8];
  // "[%02X]" always fits in the buffer: four characters and the terminator, so 0x9A gives "[9A]".
  std::snprintf(text, sizeof text, "[%02X]", code);
  return text;
}

// Returns a pointer into the static table, valid for the life of the process, or nullptr for a
// pair the table lacks.
const Layout* findLayout(uint8_t command, uint8_t subcommand) {
  for (const Layout& layout : kLayouts) {
    if (layout.command == command && layout.subcommand == subcommand) return &layout;
  }
  return nullptr;
}

// The extent of one struct at pos: where its content starts and ends. nullopt when the length
// prefix or the content runs past end.
struct StructExtent {
  size_t content;
  size_t end;
};

// Short form: a byte 5 at pos 12 gives content 13 and end 18. Long form: 0xFF followed by 00 01
// gives length 256 and content at pos + 3. Each subtraction from end comes after pos or content is
// known to lie within it, so no size_t wraps.
std::optional<StructExtent> structAt(std::span<const uint8_t> bytes, size_t pos, size_t end) {
  if (pos >= end) return std::nullopt;
  size_t length = bytes[pos];
  size_t content = pos + 1;
  if (length == 0xFF) {
    if (end - pos < 3) return std::nullopt;
    length = bytes[pos + 1] | (size_t{bytes[pos + 2]} << 8);
    content = pos + 3;
  }
  if (length > end - content) return std::nullopt;
  return StructExtent{content, content + length};
}

void appendStruct(std::vector<uint8_t>& out, std::span<const uint8_t> content) {
  // Content of exactly 255 bytes also takes the long form, because 0xFF as a one-byte prefix is
  // the escape: 255 is written FF FF 00 before the content.
  if (content.size() < 0xFF) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    out.push_back(0xFF);
    out.push_back(static_cast<uint8_t>(content.size() & 0xFF));
    out.push_back(static_cast<uint8_t>(content.size() >> 8));
  }
  out.insert(out.end(), content.begin(), content.end());
}

bool parseParameters(std::span<const uint8_t> bytes, size_t pos, size_t end, const char* parameters,
                     bool lastMayBeMissing, std::vector<uint8_t>& out, std::string& reason);

bool parseComposite(std::span<const uint8_t> bytes, size_t& pos, size_t end, const char* parameters,
                    std::vector<uint8_t>& out, std::string& reason) {
  // pos moves past the whole composite before its inside is parsed, so the caller continues after
  // it whatever the inner layout consumed.
  const auto extent = structAt(bytes, pos, end);
  if (!extent) {
    reason = "struct runs past the end";
    return false;
  }
  pos = extent->end;
  if (extent->content == extent->end) {  // empty: the library's defaults
    out.push_back(0);
    return true;
  }
  std::vector<uint8_t> inner;
  // The inner layout is parsed only within the composite's own bytes, with a missing last struct
  // allowed; its normalized content can be longer or shorter than the original, so appendStruct
  // writes a fresh prefix.
  if (!parseParameters(bytes, extent->content, extent->end, parameters, true, inner, reason)) return false;
  appendStruct(out, inner);
  return true;
}

bool parseParameters(std::span<const uint8_t> bytes, size_t pos, size_t end, const char* parameters,
                     bool lastMayBeMissing, std::vector<uint8_t>& out, std::string& reason) {
  for (const char* p = parameters; *p; ++p) {
    // Only a struct that is the layout's last letter and finds no bytes left is supplied empty; a
    // missing word, double word, quad word or earlier struct still fails with "parameters
    // missing".
    if (pos == end && lastMayBeMissing && p[1] == '\0' && *p == 's') {
      out.push_back(0);
      return true;
    }
    // Fixed-size parameters are copied byte for byte in wire order; structs and composites go back
    // to the loop through continue and never reach the size check below.
    size_t fixed = 0;
    switch (*p) {
      case 'w': fixed = 2; break;
      case 'd': fixed = 4; break;
      case 'q': fixed = 8; break;
      case 's': {
        const auto extent = structAt(bytes, pos, end);
        if (!extent) {
          // The reason tells apart running out of bytes from a prefix or content that reaches past
          // end.
          reason = pos >= end ? "parameters missing" : "struct runs past the end";
          return false;
        }
        appendStruct(out, bytes.subspan(extent->content, extent->end - extent->content));
        pos = extent->end;
        continue;
      }
      case 'B':
        if (!parseComposite(bytes, pos, end, kBProtocolParameters, out, reason)) return false;
        continue;
      case 'A':
        if (!parseComposite(bytes, pos, end, kAdditionalInfoParameters, out, reason)) return false;
        continue;
    }
    if (end - pos < fixed) {
      reason = "parameters missing";
      return false;
    }
    out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(pos), bytes.begin() + static_cast<ptrdiff_t>(pos + fixed));
    pos += fixed;
  }
  // Later editions of the standard append parameters (a second calling party number after the
  // additional info of a CONNECT_IND). Whole structs after the last parameter we know are
  // skipped; anything else there, or a struct that runs past the end, is refused.
  while (pos < end) {
    const auto extent = structAt(bytes, pos, end);
    if (!extent) {
      reason = "bytes after the last parameter are no struct";
      return false;
    }
    pos = extent->end;
  }
  return true;
}

}  // namespace

// Uses the same table that decides what is accepted from the driver.
bool IsCapiMessageKnown(uint8_t command, uint8_t subcommand) { return findLayout(command, subcommand) != nullptr; }

bool NormalizeCapiMessage(std::span<const uint8_t> bytes, std::vector<uint8_t>& out, std::string& reason) {
  // On any failure out is left empty and reason says why; on success out holds the unchanged head
  // (except its length word), followed by the rewritten parameters.
  out.clear();
  if (bytes.size() < kHeadLength) {
    reason = "shorter than a message head";
    return false;
  }
  const size_t declared = bytes[0] | (size_t{bytes[1]} << 8);
  // Callers pass exactly the declared bytes, so a span of another size means the length word and
  // the buffer disagree.
  if (declared != bytes.size()) {
    reason = "length does not match";
    return false;
  }
  if (declared > kCapiMaxMessageLength) {
    reason = "longer than a message may be";
    return false;
  }
  const Layout* layout = findLayout(bytes[4], bytes[5]);
  if (!layout) {
    reason = "unknown command";
    return false;
  }
  out.assign(bytes.begin(), bytes.begin() + kHeadLength);
  if (!parseParameters(bytes, kHeadLength, bytes.size(), layout->parameters, false, out, reason)) {
    out.clear();
    return false;
  }
  // Normalizing can change the size: a 3-byte struct sent with the long prefix FF 03 00 loses two
  // bytes, a missing last struct adds one, and a skipped trailing struct drops out, so the length
  // word is written anew.
  out[0] = static_cast<uint8_t>(out.size() & 0xFF);
  out[1] = static_cast<uint8_t>(out.size() >> 8);
  return true;
}

void CapiMessage::clear() {
  std::memset(&cmsg_, 0, sizeof cmsg_);
  // The library's zero for the two composite structs means "compose it", which sends a B
  // protocol and an additional info full of zeros; absent, each is one 0 byte.
  cmsg_.BProtocol = CAPI_DEFAULT;
  cmsg_.AdditionalInfo = CAPI_DEFAULT;
  wire_.clear();
  structs_.clear();
  data_.clear();
}

void CapiMessage::header(uint16_t applicationId, uint8_t command, uint8_t subcommand, uint16_t number,
                         uint32_t address) {
  clear();
  cmsg_.ApplId = applicationId;
  cmsg_.Command = command;
  cmsg_.Subcommand = subcommand;
  cmsg_.Messagenumber = number;
  cmsg_.adr.adrController = address;
}

_cstruct CapiMessage::addStruct(std::span<const uint8_t> content) {
  // Content beyond 0xFFFF bytes is cut off, the most a three-byte prefix can state. The bytes live
  // on the heap under structs_, so the returned pointer stays valid while structs_ grows, until
  // the next clear() or header().
  const size_t size = std::min<size_t>(content.size(), 0xFFFF);
  const size_t prefix = size < 0xFF ? 1 : 3;
  auto bytes = std::make_unique<uint8_t[]>(prefix + size);
  if (prefix == 1) {
    bytes[0] = static_cast<uint8_t>(size);
  } else {
    bytes[0] = 0xFF;
    bytes[1] = static_cast<uint8_t>(size & 0xFF);
    bytes[2] = static_cast<uint8_t>(size >> 8);
  }
  if (size) std::memcpy(bytes.get() + prefix, content.data(), size);
  structs_.push_back(std::move(bytes));
  return structs_.back().get();
}

_cstruct CapiMessage::addStruct(std::string_view content) {
  // The view's bytes are taken as they are, without a terminator.
  return addStruct(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
}

bool CapiMessage::takeFromDriver(std::span<const uint8_t> bytes, std::span<const uint8_t> dataBlock, Decoder decode,
                                 std::string& reason) {
  std::vector<uint8_t> wire;
  // Normalized into a local first: a message that fails is refused before clear(), so this message
  // keeps what it held.
  if (!NormalizeCapiMessage(bytes, wire, reason)) return false;
  if (!decode) {
    reason = "no decoder";
    return false;
  }
  clear();
  // wire_ is a member, so the bytes decoded below stay owned by the message after this call
  // returns.
  wire_ = std::move(wire);
  decode(&cmsg_, wire_.data());
  if (is(CAPI_DATA_B3, CAPI_IND)) {
    // The decoder points Data at the driver's buffer; keep a copy the message owns instead.
    data_.assign(dataBlock.begin(), dataBlock.end());
    // An empty block (none given, or one the caller left out) leaves Data null and DataLength 0.
    cmsg_.Data = data_.empty() ? nullptr : data_.data();
    cmsg_.DataLength = static_cast<_cword>(data_.size());
  }
  return true;
}

std::string CapiCommandName(uint8_t command) {
  switch (command) {
    case CAPI_ALERT: return "ALERT";
    case CAPI_CONNECT: return "CONNECT";
    case CAPI_CONNECT_ACTIVE: return "CONNECT_ACTIVE";
    case CAPI_DISCONNECT: return "DISCONNECT";
    case CAPI_LISTEN: return "LISTEN";
    case CAPI_INFO: return "INFO";
    case CAPI_SELECT_B_PROTOCOL: return "SELECT_B_PROTOCOL";
    case CAPI_FACILITY: return "FACILITY";
    case CAPI_CONNECT_B3: return "CONNECT_B3";
    case CAPI_CONNECT_B3_ACTIVE: return "CONNECT_B3_ACTIVE";
    case CAPI_DISCONNECT_B3: return "DISCONNECT_B3";
    case CAPI_DATA_B3: return "DATA_B3";
    case CAPI_RESET_B3: return "RESET_B3";
    case CAPI_CONNECT_B3_T90_ACTIVE: return "CONNECT_B3_T90_ACTIVE";
    case CAPI_MANUFACTURER: return "MANUFACTURER";
  }
  // Codes without a case get their hex form, as "[99]" for 0x99.
  return hexName(command);
}

std::string CapiSubcommandName(uint8_t subcommand) {
  switch (subcommand) {
    case CAPI_REQ: return "_REQ";
    case CAPI_CONF: return "_CONF";
    case CAPI_IND: return "_IND";
    case CAPI_RESP: return "_RESP";
  }
  return hexName(subcommand);
}

std::span<const uint8_t> CapiStructContent(const _cstruct value) {
  // Null gives an empty span; a short-form struct 03 41 42 43 gives its three content bytes; a
  // long-form struct reads its length from bytes 1 and 2.
  if (!value) return {};
  if (value[0] != 0xFF) return {value + 1, value[0]};
  return {value + 3, static_cast<size_t>(value[1] | (value[2] << 8))};
}

}  // namespace quandel
