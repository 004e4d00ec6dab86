// The dialogs' German texts: UTF-8 in the source, QString for widgets, Windows-1252 for the
// message service.
#pragma once

#include <QString>

#include <string>

namespace pendra::ui {

inline QString qt(const char* utf8) { return QString::fromUtf8(utf8); }
std::string cp1252(const char* utf8);

}  // namespace pendra::ui
