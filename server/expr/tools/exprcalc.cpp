// exprcalc: evaluates an expression, or expands a message-text template, given on the command
// line, and prints the result. On an error it prints the error text ("$ERROR") to stderr and
// ends with status 1. For tests and for people writing message texts.
//
//   exprcalc [-t] [--html] [--passes N] [-v NAME=VALUE]... TEXT
//
// Arguments and output are UTF-8; inside, texts are Windows-1252 as everywhere in the system.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "expr/data_value_storage.h"
#include "platform/text.h"

namespace {

int usage() {
  std::fputs(
      "usage: exprcalc [-t] [--html] [--passes N] [-v NAME=VALUE]... TEXT\n"
      "  evaluates TEXT as an expression, or with -t expands it as a template ({{expression}})\n"
      "  -v sets a variable first (for example -v '$MESSAGE=Fire')\n",
      stderr);
  return 2;
}

int fail(const std::string& error) {
  std::fprintf(stderr, "%s\n", platform::cp1252ToUtf8(error).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool asTemplate = false, html = false;
  int passes = 1;
  std::string text;
  bool haveText = false;
  expr::CDataValueStorage store;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-t") {
      asTemplate = true;
    } else if (arg == "--html") {
      html = true;
    } else if (arg == "--passes" && i + 1 < argc) {
      passes = std::atoi(argv[++i]);
    } else if (arg == "-v" && i + 1 < argc) {
      const std::string assignment = platform::utf8ToCp1252(argv[++i]);
      const std::size_t eq = assignment.find('=');
      if (eq == std::string::npos || eq == 0) return usage();
      store.SetValue(assignment.substr(0, eq), assignment.substr(eq + 1));
    } else if (!haveText && (arg.empty() || arg[0] != '-' || arg.size() == 1 || std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.')) {
      text = platform::utf8ToCp1252(arg);
      haveText = true;
    } else {
      return usage();
    }
  }
  if (!haveText) return usage();

  if (asTemplate) {
    if (store.CheckExpressionSyntax(text) != 0) return fail(store.GetLastError());
    store.ExpandTemplate(text, html, passes);
    std::printf("%s\n", platform::cp1252ToUtf8(text).c_str());
    const std::string error = store.GetLastError();
    return error.empty() ? 0 : fail(error);
  }
  std::string result, error;
  if (!store.Evaluate(text, result, &error)) return fail(error);
  std::printf("%s\n", platform::cp1252ToUtf8(result).c_str());
  return 0;
}
