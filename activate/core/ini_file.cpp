/*
 * Wraps one CProfile per file and hands each section, key and value straight to it, so the profile
 * engine does all the reading and writing; only GetString adds a cut of its own.
 */
#include "activate/ini_file.h"

#include <utility>

CIniFile::CIniFile(std::string path) : profile_(path.c_str()) {}

std::string CIniFile::GetString(const char* section, const char* key, const char* def) const {
  std::string value = profile_.GetString(section, key, def);
  // With kValueBuffer at 2048, a longer value is cut to 2047 characters, the same result a read
  // through that buffer would give, as the test's 3000-character value checks.
  if (value.size() > kValueBuffer - 1) value.resize(kValueBuffer - 1);
  return value;
}

int CIniFile::GetInt(const char* section, const char* key, int def) const { return profile_.GetInt(section, key, def); }

bool CIniFile::WriteString(const char* section, const char* key, const char* value, const char* def) {
  return profile_.WriteString(section, key, value, def);
}

CIniSection::CIniSection(CIniFile* file, std::string name) : file_(file), name_(std::move(name)) {}

bool CIniSection::WriteInt(const char* key, int value) {
  // No default is passed, so the value is always written and never deleted; -3 becomes "-3".
  return file_->WriteString(name_.c_str(), key, std::to_string(value).c_str());
}
