// Access to INI-format settings files (".cfg"): CProfile stands for one file, CSection for one
// named section of it. Every call goes to the file, so two objects on one file always see each
// other's writes, and another program's writes are seen at once.
//
// The rules every writer of a settings file relies on live here: a value equal to its default
// is not stored (its key is deleted), CR and LF in a value become blanks, and CSection stores a
// value with a blank at either edge inside double quotes so that it reads back whole.
// Section names with CR, LF or ']' and key names with CR, LF or '=' are refused (false): they
// would be stored as other lines than the one meant.
//
// Text is Windows-1252. Neither class holds state beyond names; any thread may call, the
// profile engine serialises file access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CProfile {
 public:
  // Null: the program's own path with the extension ".cfg"; else the given file.
  explicit CProfile(const char* fileName = nullptr);

  // The value of key in section, or def when the key is missing. Section null gives the
  // NUL-separated section names, key null the NUL-separated key names of section.
  // Values of up to 59999 characters are read whole; longer ones are cut there.
  std::string GetString(const char* section, const char* key, const char* def) const;
  // Writes value, or deletes the key when value is null or equals def (byte for byte), or
  // deletes the section when key is null. CR and LF in value are stored as blanks.
  bool WriteString(const char* section, const char* key, const char* value, const char* def);
  // The value as a decimal number; def when the key is missing or empty.
  int GetInt(const char* section, const char* key, int def) const;
  bool WriteInt(const char* section, const char* key, int value);
  // Fills names with the file's section names in file order; returns their count.
  int GetSectionNames(std::vector<std::string>& names) const;
  // Writes are never held back, so there is nothing to flush; kept for callers. True.
  bool Flush();

  const std::string& fileName() const { return fileName_; }

 private:
  std::string fileName_;
};

class CSection {
 public:
  // An index above 0 is appended to the name ("InSource" and 3 name "InSource3"). The profile
  // is not owned and must outlive the section.
  CSection(CProfile* profile, const char* name, int index = 0);

  void GetString(const char* key, std::string& out, const char* def) const;
  // Decimal; the value is also stored in *out.
  int GetInt(const char* key, int* out, int def) const;
  // strtol with base 0: "0x10" is 16, "010" is 8, text that is no number is 0 (not def);
  // clamped to 32 bits.
  void GetLong(const char* key, int32_t* out, int32_t def) const;
  // Accepts the user's decimal separator as well as '.'.
  void GetDouble(const char* key, double* out, double def) const;
  // Fills names with the key names of the section in file order; returns their count.
  int GetKeyNames(std::vector<std::string>& names) const;

  // A value with a blank at its first or last character, or one that begins and ends with the
  // same quote character, is stored inside double quotes, so that it reads back as written.
  bool WriteString(const char* key, const char* value, const char* def);
  bool WriteInt(const char* key, int value);
  bool WriteInt(const char* key, int value, int def);
  bool WriteLong(const char* key, int32_t value);
  bool WriteLong(const char* key, int32_t value, int32_t def);
  // "%lg" with a '.' separator, readable in any locale.
  bool WriteDouble(const char* key, double value);
  bool WriteDouble(const char* key, double value, double def);
  // Removes the whole section.
  bool Delete();
  bool DeleteKey(const char* key);

  const std::string& name() const { return name_; }

 private:
  CProfile* profile_;
  std::string name_;
};

// Writes the decimal text of value to key in section of file.
bool WritePrivateProfileInt(const char* section, const char* key, int value, const char* file);
