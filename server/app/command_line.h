// Kestrova's command line: flags (given with '-' or '/') choose how the main window starts; a
// plain parameter names the instance, which selects its own configuration file and window
// class, so that several instances can run side by side. No Qt here.
#pragma once

#include <string>
#include <vector>

namespace kestrova {

// Show commands with the original platform's values.
inline constexpr int kShowHide = 0;
inline constexpr int kShowNormal = 1;
inline constexpr int kShowMaximized = 3;
inline constexpr int kShowMinimized = 6;
inline constexpr int kShowMinNoActive = 7;

inline constexpr char kWindowClass[] = "KestrovaAppClass";

class CMessageCommandLineInfo {
 public:
  // One parameter, without its switch character when flag is set.
  void ParseParam(const char* param, bool flag, bool last);
  // Every parameter of argv after the program name.
  void ParseCommandLine(const std::vector<std::string>& arguments);

  int showCommand = kShowNormal;
  std::string instanceName;
  std::string windowClass = kWindowClass;
};

}  // namespace kestrova
