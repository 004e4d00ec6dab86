// exprcalc: evaluates an expression, or expands a message-text template, given on the command
// line, and prints the result. On an error it prints the error text ("$ERROR") to stderr and
// ends with status 1: a syntax error, a reference to process data that could not be read or
// written, a text longer than the language allows (then nothing is printed on stdout). A
// template whose expression failed is still printed, as its message would go out. For tests
// and for people writing message texts.
//
//   exprcalc [-t] [--html] [--passes N] [-v NAME=VALUE]... [--] TEXT
//
// A TEXT that starts with "-" is read as text when it is a negative number or starts with "-(";
// any other such TEXT follows "--".
//
// Arguments and output are UTF-8; inside, texts are Windows-1252 as everywhere in the system.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "expr/data_value_storage.h"
#include "foundation/text_utils.h"
#include "platform/text.h"

namespace {

int usage() {
  std::fputs(
      "usage: exprcalc [-t] [--html] [--passes N] [-v NAME=VALUE]... [--] TEXT\n"
      "  evaluates TEXT as an expression, or with -t expands it as a template ({{expression}})\n"
      "  --html decodes HTML entities in the expressions and encodes their values\n"
      "  -v sets a variable first (for example -v '$MESSAGE=Fire')\n"
      "  -- ends the options: the next argument is TEXT even when it starts with \"-\"\n",
      stderr);
  return 2;
}

int fail(const std::string& error) {
  std::fprintf(stderr, "%s\n", platform::cp1252ToUtf8(error).c_str());
  return 1;
}

// An argument starting with "-" that is no option but the text: "-", a negative number
// ("-5", "-.5", "-1+2") or a negated bracket ("-(1)").
bool looksLikeText(const std::string& arg) {
  if (arg.empty() || arg[0] != '-' || arg.size() == 1) return true;
  const char second = arg[1];
  return std::isdigit(static_cast<unsigned char>(second)) || second == '.' || second == '(';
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
    if (arg == "--" && !haveText && i + 2 == argc) {
      text = platform::utf8ToCp1252(argv[++i]);
      haveText = true;
    } else if (arg == "-t") {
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
    } else if (!haveText && looksLikeText(arg)) {
      text = platform::utf8ToCp1252(arg);
      haveText = true;
    } else {
      return usage();
    }
  }
  if (!haveText) return usage();

  if (asTemplate) {
    // The expansion decodes each expression before it evaluates it; the check must see the
    // same text, or "{{1 &gt;= 0}}" would be refused. Entities hold no braces, so the decoded
    // text has the same expressions.
    std::string checked = text;
    if (html) HtmlToText(checked);
    if (store.CheckExpressionSyntax(checked) != 0) return fail(store.GetLastError());
    std::string error;
    const auto expansion = store.ExpandTemplate(text, html, passes, &error);
    // A text cut short is never shown as if it were whole; with any other failure the text
    // stands as a message would go out, and the error follows.
    if (expansion == expr::CDataValueStorage::Expansion::TextTooLong) return fail(error);
    std::printf("%s\n", platform::cp1252ToUtf8(text).c_str());
    return expansion == expr::CDataValueStorage::Expansion::Complete ? 0 : fail(error);
  }
  std::string result, error;
  if (!store.Evaluate(text, result, &error)) return fail(error);
  // A reference to process data that failed gives the empty text and leaves its message.
  if (error = store.GetLastError(); !error.empty()) return fail(error);
  std::printf("%s\n", platform::cp1252ToUtf8(result).c_str());
  return 0;
}
