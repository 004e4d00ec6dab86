/*
 * The program's arguments become a show command, an instance name and a window class.
 * ParseCommandLine strips a leading '-' or '/' and hands each argument to ParseParam.
 */
#include "command_line.h"

#include "platform/text.h"

namespace kestrova {

void CMessageCommandLineInfo::ParseParam(const char* param, bool flag, bool /*last*/) {
  const std::string text = param != nullptr ? param : "";
  if (!flag) {
    instanceName = text;
    // Each plain parameter appends, so "a" then "b" give "KestrovaAppClass:a:b" while instanceName
    // holds only "b".
    windowClass += ":" + text;
    return;
  }
  // Flags compare case-insensitively; a later flag overrides an earlier one.
  const std::string upper = platform::toUpper1252(text);
  if (upper == "DDE" || upper == "HIDE") {
    showCommand = kShowHide;
  } else if (upper.compare(0, 3, "MIN") == 0) {
    showCommand = kShowMinimized;
  } else if (upper.compare(0, 3, "MAX") == 0) {
    showCommand = kShowMaximized;
  } else if (upper == "AUTOMATION" || upper == "EMBEDDING") {
    showCommand = kShowMinNoActive;
  }
  // NOSPLASH and every other flag: accepted, no effect.
}

void CMessageCommandLineInfo::ParseCommandLine(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" becomes a flag with empty text, which has no effect.
    const bool flag = !argument.empty() && (argument[0] == '-' || argument[0] == '/');
    ParseParam(flag ? argument.c_str() + 1 : argument.c_str(), flag, i + 1 == arguments.size());
  }
}

}  // namespace kestrova
