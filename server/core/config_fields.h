// The keys of one section of the configuration file, each with the member it fills: one table
// per section drives both the reading and the writing, so that a key, its number rule or its
// default cannot differ between the two. A key's default is the member's value in a record made
// with its default constructor. Private to server/core.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <variant>

#include "foundation/profile.h"

namespace core::config {

// How a key is written.
enum class Store {
  kAlways,         // every value
  kUnlessDefault,  // a value equal to the default deletes the key
  kNever,          // read only
};

// How an integer key is read: as the platform's profile functions read numbers (plain
// decimal), or with C rules (0x hexadecimal, a leading 0 octal).
enum class Number { kDecimal, kC };

template <class Record>
struct Field {
  // An array member is a family of keys: key + "1", key + "2", key + "3" fill its elements.
  using Member = std::variant<int32_t Record::*, bool Record::*, std::string Record::*, char Record::*,
                              std::array<std::string, 3> Record::*>;

  const char* key;
  Member member;
  Store store = Store::kAlways;
  Number number = Number::kDecimal;
};

namespace detail {

inline std::string text(const CSection& section, const char* key, const std::string& def) {
  std::string value;
  section.GetString(key, value, def.c_str());
  return value;
}

inline int32_t number(const CSection& section, const char* key, int32_t def, Number rule) {
  if (rule == Number::kC) {
    int32_t value = def;
    section.GetLong(key, &value, def);
    return value;
  }
  return section.GetInt(key, nullptr, def);
}

template <class Record>
void read(const CSection& section, const Field<Record>& field, int32_t& value, int32_t def) {
  value = number(section, field.key, def, field.number);
}
template <class Record>
void read(const CSection& section, const Field<Record>& field, bool& value, bool def) {
  value = number(section, field.key, def ? 1 : 0, field.number) != 0;
}
template <class Record>
void read(const CSection& section, const Field<Record>& field, std::string& value, const std::string& def) {
  value = text(section, field.key, def);
}
// The first character of the value; an empty value keeps the default.
template <class Record>
void read(const CSection& section, const Field<Record>& field, char& value, char def) {
  const std::string stored = text(section, field.key, {});
  value = stored.empty() ? def : stored[0];
}
template <class Record>
void read(const CSection& section, const Field<Record>& field, std::array<std::string, 3>& values,
          const std::array<std::string, 3>& defs) {
  for (size_t i = 0; i < values.size(); ++i) values[i] = text(section, (field.key + std::to_string(i + 1)).c_str(), defs[i]);
}

inline bool write(CSection& section, const char* key, Store store, int32_t value, int32_t def) {
  return store == Store::kUnlessDefault ? section.WriteInt(key, value, def) : section.WriteInt(key, value);
}
inline bool write(CSection& section, const char* key, Store store, bool value, bool def) {
  return write(section, key, store, value ? 1 : 0, def ? 1 : 0);
}
inline bool write(CSection& section, const char* key, Store store, const std::string& value, const std::string& def) {
  return section.WriteString(key, value.c_str(), store == Store::kUnlessDefault ? def.c_str() : nullptr);
}
inline bool write(CSection&, const char*, Store, char, char) { return true; }  // never written

}  // namespace detail

// Fills every member of the table from the section; a missing key gives the default.
template <class Record, size_t N>
void ReadFields(const CSection& section, Record& record, const std::array<Field<Record>, N>& fields) {
  const Record defaults{};
  for (const Field<Record>& field : fields)
    std::visit([&](auto member) { detail::read(section, field, record.*member, defaults.*member); }, field.member);
}

// The values of a section as text, by key: what the program last read from the section or
// wrote into it. A write compares with them to tell what the caller changed.
using FieldTexts = std::map<std::string, std::string>;

namespace detail {

inline void addText(FieldTexts& texts, const char* key, int32_t value) { texts[key] = std::to_string(value); }
inline void addText(FieldTexts& texts, const char* key, bool value) { texts[key] = value ? "1" : "0"; }
inline void addText(FieldTexts& texts, const char* key, const std::string& value) { texts[key] = value; }
inline void addText(FieldTexts& texts, const char* key, char value) { texts[key] = std::string(1, value); }
inline void addText(FieldTexts& texts, const char* key, const std::array<std::string, 3>& values) {
  for (size_t i = 0; i < values.size(); ++i) texts[key + std::to_string(i + 1)] = values[i];
}

}  // namespace detail

// The members of the table as text, by key.
template <class Record, size_t N>
FieldTexts TextsOf(const Record& record, const std::array<Field<Record>, N>& fields) {
  FieldTexts texts;
  for (const Field<Record>& field : fields)
    std::visit([&](auto member) { detail::addText(texts, field.key, record.*member); }, field.member);
  return texts;
}

// Writes the members of the table in table order, each as its Store says. With current (the
// section as the file holds it now) and known (the members as text, as the caller last read
// or wrote the section), a member whose value the caller has not changed since is written
// with the value the file holds now: another program's change to it stays. False when a write
// failed.
template <class Record, size_t N>
bool WriteFields(CSection& section, const Record& record, const std::array<Field<Record>, N>& fields,
                 const Record* current = nullptr, const FieldTexts* known = nullptr) {
  const Record defaults{};
  const FieldTexts texts = TextsOf(record, fields);
  // The record the write takes a member from: the caller's, unless the member is unchanged.
  const auto source = [&](const char* key) -> const Record& {
    if (current == nullptr || known == nullptr) return record;
    const auto it = known->find(key);
    return it != known->end() && it->second == texts.at(key) ? *current : record;
  };
  bool ok = true;
  for (const Field<Record>& field : fields) {
    if (field.store == Store::kNever) continue;
    std::visit(
        [&](auto member) {
          using Value = std::remove_cvref_t<decltype(record.*member)>;
          if constexpr (std::is_same_v<Value, std::array<std::string, 3>>) {
            for (size_t i = 0; i < 3; ++i) {
              const std::string key = field.key + std::to_string(i + 1);
              ok &= detail::write(section, key.c_str(), field.store, (source(key.c_str()).*member)[i],
                                  (defaults.*member)[i]);
            }
          } else {
            ok &= detail::write(section, field.key, field.store, source(field.key).*member, defaults.*member);
          }
        },
        field.member);
  }
  return ok;
}

}  // namespace core::config
