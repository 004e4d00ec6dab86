// The user interface's edge: text is Windows-1252 inside the system and QString in widgets.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace platform::ui {

inline QString toQString(std::string_view cp1252) { return QString::fromStdString(cp1252ToUtf8(cp1252)); }
inline std::string fromQString(const QString& text) { return utf8ToCp1252(text.toStdString()); }

}  // namespace platform::ui
