// Texts of a program's own menus and dialogs in its three languages (the string tables hold the
// messages; these are the resources of menus and dialogs). The language is the one the process's
// string tables are set to. Window thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ui {

// One text in English, German and French (UTF-8).
struct UiText {
  const char* en;
  const char* de;
  const char* fr;
};

QString uiText(const UiText& text);
// The same in Windows-1252, for the message-box service.
std::string uiText1252(const UiText& text);

// One item of a menu resource: a command, or a separator (id 0).
struct MenuEntry {
  uint32_t id;
  UiText text;
  bool germanOnly = false;  // shown only while the language is German
};

// One drop-down menu of a menu resource, its items in order.
struct Popup {
  UiText title;
  std::vector<MenuEntry> entries;
};

}  // namespace platform::ui
