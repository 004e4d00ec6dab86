// User rights: one password and a 32-bit mask of the actions it protects (bit n set: right n is
// protected), kept by the application as a CKestrovaRights object while a password is set and
// stored in the configuration file ([Settings] "Password") in a scrambled hexadecimal form.
//
// Stored form, upper-case hex: 8 digits checksum XOR kKey1, 8 digits mask XOR kKey2, then two
// digits per byte of the padded password, each byte XOR (kStart - kStep * index). A password
// shorter than 32 characters is padded with BEL and changing letters, so the same password
// never looks the same twice in the file.
//
// No user interface here: the dialogs are reached through RightsDialogs, which the application
// implements. Window thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/string_ids.h"

namespace core {

// The rights Kestrova asks for.
enum KestrovaRight : int {
  kRightPasswordSetup = 0,
  kRightActivate = 2,
  kRightClose = 3,
  kRightGeneralSetup = 4,
  kRightSourcesSetup = 5,
  kRightOutputsSetup = 6,
  kRightMessagesSetup = 7,
};

// What the password setup dialog shows and gives back.
struct PasswordSetupValues {
  std::string input;
  std::string repeat;
  bool setup = false;        // rights 4 to 7 (everything of the Tools menu)
  bool activating = false;   // right 2
  bool termination = false;  // right 3
};

// The dialogs the rights need; the application shows them. Window thread only.
class RightsDialogs {
 public:
  virtual ~RightsDialogs() = default;
  // The password prompt: the text typed and OK, or nullopt for Cancel.
  virtual std::optional<std::string> EnterPassword() = 0;
  // The password setup dialog on values: true for OK with the values read back (it closes with
  // OK only when Input and Repeat are equal), false for Cancel.
  virtual bool SetupPassword(PasswordSetupValues& values) = 0;
  // A message box with the OK button.
  virtual void ShowMessage(const std::string& text) = 0;
};

class CPassword {
 public:
  static constexpr uint32_t kKey1 = 0x5B17C2E9;
  static constexpr uint32_t kKey2 = 0x3AD4906F;
  static constexpr uint8_t kStart = 0x6D;
  static constexpr uint8_t kStep = 0x25;
  static constexpr size_t kPaddedLength = 32;
  static constexpr char kPadMark = 7;  // BEL: ends a padded password
  // Answers of RunSetupDialog.
  static constexpr int kSetupChanged = 0;
  static constexpr int kSetupCancelled = 1;
  static constexpr int kSetupRemove = 2;

  // An empty password that protects everything.
  CPassword() = default;
  virtual ~CPassword() = default;

  // Bit (right modulo 32) of the mask; a negative right counts from its low five bits.
  bool IsProtected(int right) const;
  // True when text equals the password exactly (case-sensitive); null never does.
  bool Compare(const char* text) const;
  void SetText(const char* text);
  // The stored form; the padding letters come from the tick count, so each call differs.
  std::string Encode() const;
  // Reads a stored form into text and mask. False when it is 16 characters or shorter or holds
  // anything but upper-case hex digits (mask unchanged), or when the checksum fails (mask 0);
  // the text is empty after any failure.
  bool Decode(const char* stored);
  // Shows the setup dialog for this object: kSetupCancelled, kSetupRemove (OK with an empty
  // Input) or kSetupChanged (text and mask taken from the dialog).
  int RunSetupDialog(RightsDialogs& dialogs);

  const std::string& text() const { return text_; }
  uint32_t mask() const { return mask_; }
  void setMask(uint32_t mask) { mask_ = mask; }

 private:
  std::string text_;
  uint32_t mask_ = 0xFFFFFFFF;
};

class CKestrovaRights : public CPassword {
 public:
  ~CKestrovaRights() override = default;
};

// The application's rights: at most one CKestrovaRights, none while no password is set.
// Owned by the application; window thread only.
class KestrovaRightsKeeper {
 public:
  explicit KestrovaRightsKeeper(RightsDialogs& dialogs) : dialogs_(dialogs) {}

  // Reads [Settings] "Password" of the configuration file; an empty or invalid value leaves
  // the program without protection.
  void LoadRights(const std::string& configFile);
  // True at once when nothing protects the right; else asks for the password. Cancel or a
  // wrong password (message 4122) give false.
  bool CheckRight(int right);
  // The password setup command: the prompt (while a password is set) and the setup dialog.
  // True when the password was set, changed or removed: the caller then stores the rights
  // with StoreRights.
  bool SetupPassword();
  // Writes [Settings] "Password": the stored form while a password is set, else the key is
  // deleted. False when the file could not be written (the rights are in force all the same).
  bool StoreRights(const std::string& configFile);
  // Both: true when the configuration file was written.
  bool SetupPassword(const std::string& configFile) { return SetupPassword() && StoreRights(configFile); }
  // Drops the rights object (the end of the program).
  void Reset() { rights_.reset(); }

  const CKestrovaRights* rights() const { return rights_.get(); }

 private:
  RightsDialogs& dialogs_;
  std::unique_ptr<CKestrovaRights> rights_;
};

// String-table ids of the texts shown here.
inline constexpr uint32_t kStringPasswordMismatch = strings::kPasswordMismatch;
inline constexpr uint32_t kStringWrongPassword = strings::kWrongPassword;

}  // namespace core
