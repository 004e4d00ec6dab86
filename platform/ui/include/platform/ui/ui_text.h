// Texts of a program's own menus and dialogs in its three languages (the string tables hold the
// messages; these are the resources of menus and dialogs). The language is the one the process's
// string tables are set to. Window thread only.
#pragma once

#include <QString>

#include <string>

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

}  // namespace platform::ui
