/*
 * Keeps the password that guards numbered rights, with a bit mask of the rights it protects,
 * stored in the Settings section as one upper-case hex string. Encode pads the text with a mark
 * and letters drawn from the tick count, then writes a checksum field and a mask field, each XORed
 * with a key, and each padded character XORed with a byte that depends on its index. Decode
 * reverses this and rejects a value whose checksum does not match. The keeper loads the password
 * from the file, asks for it through dialogs before a protected right, lets the setup dialog
 * change or remove it, and writes it back.
 */
#include "core/rights.h"

#include <cstdio>
#include <string_view>

#include "core/table_text.h"
#include "foundation/profile.h"
#include "hex_digits.h"
#include "platform/clock.h"

namespace core {
namespace {

constexpr char kSettings[] = "Settings";
constexpr char kPasswordKey[] = "Password";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// The byte a password character at index is combined with.
uint8_t scrambleByte(size_t index) {
  // The cast keeps the low 8 bits, so the byte wraps as the index grows.
  return static_cast<uint8_t>(CPassword::kStart - CPassword::kStep * static_cast<uint32_t>(index));
}

// Mask plus the characters as signed 8-bit values, wrapping at 32 bits.
uint32_t checksumOf(uint32_t mask, std::string_view text) {
  uint32_t sum = mask;
  // Each byte is sign-extended whatever the signedness of char: a byte 0xE9 counts as -23, so it
  // adds 0xFFFFFFE9.
  for (char c : text) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  return sum;
}

// Digits checked before: upper-case hexadecimal only.
uint32_t hexValue(std::string_view digits) { return static_cast<uint32_t>(hexNumber(digits)); }

// Bits cleared by the setup dialog's check boxes.
constexpr uint32_t kActivateBit = 1u << kRightActivate;
constexpr uint32_t kCloseBit = 1u << kRightClose;
constexpr uint32_t kSetupBits = 0xF0;  // rights 4 to 7

}  // namespace

bool CPassword::IsProtected(int right) const {
  // The modulo keeps the shift in range: right 33 tests bit 1, and -1, cast to 0xFFFFFFFF, tests
  // bit 31.
  return ((mask_ >> (static_cast<uint32_t>(right) % 32)) & 1) != 0;
}

// A null text never matches, not even an empty password.
bool CPassword::Compare(const char* text) const { return text != nullptr && text_ == text; }

void CPassword::SetText(const char* text) { text_ = text != nullptr ? text : ""; }

std::string CPassword::Encode() const {
  std::string padded = text_;
  if (padded.size() < kPaddedLength) {
    padded += kPadMark;
    uint32_t a = platform::tickCount();
    // The filler starts from the tick count, so two encodings of the same password differ; bit 15
    // picks the case and a % 26 the letter.
    while (padded.size() < kPaddedLength) {
      const char base = (a & 0x8000) != 0 ? 'A' : 'a';
      padded += static_cast<char>(base + a % 26);
      a = (a * kKey1) ^ kKey2;
    }
  }
  char field[20];
  // The checksum covers the padding too, so Decode can check it before cutting at the mark.
  std::snprintf(field, sizeof field, "%08X%08X", checksumOf(mask_, padded) ^ kKey1, mask_ ^ kKey2);
  std::string stored = field;
  stored.reserve(16 + 2 * padded.size());
  for (size_t i = 0; i < padded.size(); ++i) {
    std::snprintf(field, sizeof field, "%02X", static_cast<uint8_t>(padded[i]) ^ scrambleByte(i));
    stored += field;
  }
  return stored;
}

bool CPassword::Decode(const char* stored) {
  text_.clear();
  const std::string_view value = stored != nullptr ? stored : "";
  // Lower-case digits are refused. A value of exactly 17 digits decodes to empty text, and an odd
  // last digit is ignored.
  if (value.size() <= 16 || value.find_first_not_of(kHexDigits) != std::string_view::npos) return false;
  const uint32_t checksumField = hexValue(value.substr(0, 8));
  mask_ = hexValue(value.substr(8, 8)) ^ kKey2;
  const std::string_view rest = value.substr(16);
  for (size_t k = 0; k < rest.size() / 2; ++k) {
    text_ += static_cast<char>(hexValue(rest.substr(2 * k, 2)) ^ scrambleByte(k));
  }
  if ((checksumField ^ kKey1) != checksumOf(mask_, text_)) {
    // Nothing of a value that failed its check is kept, not even as text.
    text_.clear();
    mask_ = 0;
    return false;
  }
  // Only the text before the first pad mark is the password.
  if (const size_t mark = text_.find(kPadMark); mark != std::string::npos) text_.resize(mark);
  return true;
}

int CPassword::RunSetupDialog(RightsDialogs& dialogs) {
  PasswordSetupValues values;
  values.input = text_;
  values.repeat = text_;
  values.termination = IsProtected(kRightClose);
  values.setup = IsProtected(kRightGeneralSetup);
  values.activating = IsProtected(kRightActivate);
  if (!dialogs.SetupPassword(values)) return kSetupCancelled;
  // An empty input asks for removal and leaves text_ and mask_ as they were.
  if (values.input.empty()) return kSetupRemove;
  text_ = values.input;
  // Bits the dialog has no box for stay set, so those rights remain protected.
  mask_ = 0xFFFFFFFF;
  if (!values.termination) mask_ &= ~kCloseBit;
  // The setup box clears rights 4 to 7 together.
  if (!values.setup) mask_ &= ~kSetupBits;
  if (!values.activating) mask_ &= ~kActivateBit;
  return kSetupChanged;
}

void KestrovaRightsKeeper::LoadRights(const std::string& configFile) {
  // A missing key or a value that fails Decode leaves no password, and CheckRight then allows
  // every right.
  rights_.reset();
  const CProfile profile(configFile.c_str());
  const std::string stored = profile.GetString(kSettings, kPasswordKey, "");
  if (stored.empty()) return;
  auto rights = std::make_unique<CKestrovaRights>();
  if (rights->Decode(stored.c_str())) rights_ = std::move(rights);
}

bool KestrovaRightsKeeper::CheckRight(int right) {
  if (!rights_ || !rights_->IsProtected(right)) return true;
  const std::optional<std::string> typed = dialogs_.EnterPassword();
  // An empty optional, the dialog being left, refuses without a message.
  if (!typed) return false;
  if (rights_->Compare(typed->c_str())) return true;
  dialogs_.ShowMessage(tableText(strings::kWrongPassword));
  return false;
}

bool KestrovaRightsKeeper::SetupPassword() {
  if (rights_) {
    if (!CheckRight(kRightPasswordSetup)) return false;
    const int answer = rights_->RunSetupDialog(dialogs_);
    if (answer == CPassword::kSetupCancelled) return false;
    // On kSetupChanged the object already holds the new text and mask.
    if (answer == CPassword::kSetupRemove) rights_.reset();
  } else {
    auto rights = std::make_unique<CKestrovaRights>();
    // With no password, an empty input (kSetupRemove) changes nothing.
    if (rights->RunSetupDialog(dialogs_) != CPassword::kSetupChanged) return false;
    rights_ = std::move(rights);
  }
  return true;
}

bool KestrovaRightsKeeper::StoreRights(const std::string& configFile) {
  CProfile profile(configFile.c_str());
  if (rights_) return profile.WriteString(kSettings, kPasswordKey, rights_->Encode().c_str(), nullptr);
  // A null value is written when there is no password.
  return profile.WriteString(kSettings, kPasswordKey, nullptr, nullptr);
}

}  // namespace core
