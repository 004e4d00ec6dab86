// An INI file by path and one section of it, as Tellamire reads its own settings and Kestrova's
// configuration file. Both go through the same profile engine as Kestrova, so a write replaces the
// file atomically under its lock and a running Kestrova never reads half a file.
//
// Text is Windows-1252. No state beyond names; any thread may call.
#pragma once

#include <string>

#include "foundation/profile.h"

class CIniFile {
 public:
  static constexpr size_t kValueBuffer = 2048;

  explicit CIniFile(std::string path);

  // The value, or def when the key is missing; read through a buffer of kValueBuffer bytes, so
  // a longer value comes back cut to kValueBuffer - 1 characters.
  std::string GetString(const char* section, const char* key, const char* def) const;
  // The value as a decimal number; def when the key is missing or empty.
  int GetInt(const char* section, const char* key, int def) const;
  // Writes value; deletes the key when value equals def byte for byte. Without def the value is
  // always written. False when the file cannot be written.
  bool WriteString(const char* section, const char* key, const char* value, const char* def = nullptr);

  const std::string& path() const { return profile_.fileName(); }

 private:
  CProfile profile_;
};

class CIniSection {
 public:
  // The file is not owned and must outlive the section.
  CIniSection(CIniFile* file, std::string name);

  std::string GetString(const char* key, const char* def) const { return file_->GetString(name_.c_str(), key, def); }
  int GetInt(const char* key, int def) const { return file_->GetInt(name_.c_str(), key, def); }
  // Writes value as "%d", always (no default).
  bool WriteInt(const char* key, int value);

  const std::string& name() const { return name_; }

 private:
  CIniFile* file_;
  std::string name_;
};
