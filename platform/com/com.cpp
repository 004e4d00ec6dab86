/*
 * Provides the basic COM pieces: HRESULT text and the exception thrown for failed codes, parsing
 * and formatting of braced GUID text, typed Variant accessors, and class registration under
 * kClassesRoot. Registration writes CLSID\{guid} keys with LocalServer32, InprocServer32 and
 * ProgID subkeys. clsidFromProgId reads these back, following CurVer once when a ProgID has no
 * CLSID of its own. isEmbeddingStart lets a server tell whether it was started with the embedding
 * flag.
 */
#include "platform/com.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/named_object.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {
namespace {

// Uses the upper-case braced text of toString, so every write and lookup of a class goes through
// the same spelling.
std::string classKey(const Guid& clsid) { return std::string(kClassesRoot) + "\\CLSID\\" + clsid.toString(); }

// Reads count hex digits at text[at]; nullopt when one is not a hex digit.
std::optional<uint32_t> hexField(std::string_view text, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const int digit = hexDigitValue(text[at + i]);
    if (digit < 0) return std::nullopt;
    // Each digit shifts the value left four bits: "1A" gives 1, then 0x1A = 26. Eight digits fill
    // exactly 32 bits; the caller must keep at + count within text, which parse ensures by
    // checking the length first.
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

std::string quoteArgument(const std::string& argument) {
  // An empty argument or one holding a space or tab is wrapped in double quotes, so an empty
  // argument still shows up as "" on the line.
  if (!argument.empty() && argument.find_first_of(" \t") == std::string::npos) return argument;
  return "\"" + argument + "\"";
}

}  // namespace

std::string hresultText(HRESULT hr) {
  char text[16];
  // The cast prints the bit pattern, so failure codes appear as eight hex digits; "0x" plus eight
  // digits plus the terminator fits in 16 bytes.
  std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<uint32_t>(hr));
  return text;
}

ComError::ComError(HRESULT hr, const std::string& context)
    : std::runtime_error((context.empty() ? std::string("COM error ") : context + ": ") + hresultText(hr)), hr_(hr) {}

void throwIfFailed(HRESULT hr, const std::string& context) {
  if (failed(hr)) throw ComError(hr, context);
}

// ---- Guid ----

std::optional<Guid> Guid::parse(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    return std::nullopt;
  Guid id;
  const auto d1 = hexField(text, 1, 8), d2 = hexField(text, 10, 4), d3 = hexField(text, 15, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  id.data1 = *d1;
  id.data2 = static_cast<uint16_t>(*d2);
  id.data3 = static_cast<uint16_t>(*d3);
  // The last eight bytes are two-digit pairs: 20 and 22 before the dash at 24, then six pairs from
  // 25 to 35, ending before the closing brace at 37.
  static constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    const auto b = hexField(text, kByteAt[i], 2);
    if (!b) return std::nullopt;
    id.data4[i] = static_cast<uint8_t>(*b);
  }
  return id;
}

std::string Guid::toString() const {
  char text[40];
  // Always 38 characters plus the terminator, so text[40] fits; parse accepts this form, so the
  // text round-trips.
  std::snprintf(text, sizeof text, "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return text;
}

Guid guidFromString(std::string_view text) {
  const auto id = Guid::parse(text);
  // Used for namespace-scope constants, where a throw during static initialization ends the
  // program.
  if (!id) throw std::invalid_argument("malformed id " + std::string(text));
  return *id;
}

const Guid IID_IUnknown = guidFromString("{00000000-0000-0000-C000-000000000046}");
const Guid IID_IDispatch = guidFromString("{00020400-0000-0000-C000-000000000046}");

// ---- Variant ----

int32_t Variant::intValue() const {
  const auto* value = std::get_if<int32_t>(&value_);
  // No conversion between types: an Int variant's realValue() is 0.0, not the integer.
  return value ? *value : 0;
}

double Variant::realValue() const {
  const auto* value = std::get_if<double>(&value_);
  return value ? *value : 0.0;
}

bool Variant::boolValue() const {
  const auto* value = std::get_if<bool>(&value_);
  return value ? *value : false;
}

const std::string& Variant::text() const {
  // The static empty string lets text() return a reference even when no string is held.
  static const std::string empty;
  const auto* value = std::get_if<std::string>(&value_);
  return value ? *value : empty;
}

std::string Variant::toText() const {
  switch (type()) {
    case Type::Empty:
      return "";
    case Type::Int:
      return std::to_string(intValue());
    case Type::Real: {
      char text[32];
      // Gives up to 15 significant digits: 0.1 prints "0.1", 1e20 prints "1e+20".
      std::snprintf(text, sizeof text, "%.15g", realValue());  // snprintf formats in the C locale here
      return text;
    }
    case Type::Bool:
      return boolValue() ? "-1" : "0";  // VARIANT_TRUE as a number
    case Type::Text:
      return text();
  }
  return "";
}

ComObject::~ComObject() = default;

// ---- Registry ----

HRESULT clsidFromProgId(std::string_view progId, Guid& clsid) {
  if (progId.empty()) return CO_E_CLASSSTRING;
  const std::string root = std::string(kClassesRoot) + "\\";
  auto id = registryGetValue(root + std::string(progId) + "\\CLSID");
  if (!id) {
    // Only one level is followed: the CurVer value names another ProgID, and only that ProgID's
    // CLSID is read.
    if (const auto current = registryGetValue(root + std::string(progId) + "\\CurVer"))
      id = registryGetValue(root + *current + "\\CLSID");
  }
  if (!id) return CO_E_CLASSSTRING;
  const auto parsed = Guid::parse(*id);
  // A stored value that is not a braced GUID is treated as a missing one.
  if (!parsed) return CO_E_CLASSSTRING;
  clsid = *parsed;
  return S_OK;
}

bool registerLocalServer(const Guid& clsid, std::string_view description, const std::vector<std::string>& commandLine) {
  if (commandLine.empty()) return false;
  std::string line;
  // Joined by single spaces: {"/opt/my app", "-x"} becomes "\"/opt/my app\" -x".
  for (const auto& argument : commandLine) line += (line.empty() ? "" : " ") + quoteArgument(argument);
  const std::string key = classKey(clsid);
  // && skips the server key when the description write fails; a first write that succeeded stays
  // in place.
  return registrySetValue(key, "", description) && registrySetValue(key + "\\LocalServer32", "", line);
}

bool registerInprocServer(const Guid& clsid, std::string_view description, std::string_view modulePath) {
  const std::string key = classKey(clsid);
  return registrySetValue(key, "", description) && registrySetValue(key + "\\InprocServer32", "", modulePath);
}

bool registerProgId(std::string_view progId, const Guid& clsid) {
  if (progId.empty()) return false;
  // Writes both directions, ProgID\CLSID to the guid text and CLSID\{guid}\ProgID to the name, so
  // a lookup works from either side.
  return registrySetValue(std::string(kClassesRoot) + "\\" + std::string(progId) + "\\CLSID", "", clsid.toString()) &&
         registrySetValue(classKey(clsid) + "\\ProgID", "", progId);
}

bool unregisterClass(const Guid& clsid, std::string_view progId) {
  bool ok = registryDeleteKey(classKey(clsid));
  // The delete comes before "&& ok", so both keys are always removed; ok is true only when both
  // deletions succeed.
  if (!progId.empty()) ok = registryDeleteKey(std::string(kClassesRoot) + "\\" + std::string(progId)) && ok;
  return ok;
}

std::string classSocketName(const Guid& clsid) { return namedObjectName("com", clsid.toString()); }

bool isEmbeddingStart(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Only argv[1] onwards is scanned, argv[0] being the program; both dash and slash spellings
    // count.
    if (argument == "-Embedding" || argument == "/Embedding") return true;
  }
  return false;
}

}  // namespace platform
