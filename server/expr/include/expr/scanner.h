// The scanner of the expression language: turns the text of one expression into tokens whose
// literal and identifier values are already converted to CValues, and keeps the first error of
// the evaluation with its position.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "expr/value.h"

namespace expr {

// Token numbers. Single-character tokens ( ) * + , - / ; < = > [ ] are their own character code.
enum Token : int {
  T_END = 0,
  T_OVERFLOW = -2,
  T_GE = 256,
  T_LE,
  T_NE,
  T_POWER,
  T_ASSIGN,
  T_INTEGER,
  T_REAL,
  T_STRING,
  T_IDENTIFIER,
  T_INPUT,
  T_INPUT_A,
  T_OUTPUT,
  T_OUTPUT_A,
  // Statement and evaluation keywords.
  T_CLRVAR,
  T_VAR,
  T_EVAL,
  // Operators.
  T_MOD,
  T_NOT,
  T_AND,
  T_OR,
  T_XOR,
  T_SHL,
  T_SHR,
  // Built-in functions.
  T_LEN,
  T_LEFT,
  T_RIGHT,
  T_CONCAT,
  T_FIND,
  T_MID,
  T_FORMAT,
  T_GETCSV,
  T_REPLACE,
  T_REPLACEALL,
  T_REGEXP,
  T_SEL,
  T_INILOOKUP,
  T_INIWRITE,
  T_QIMPULSE,
  T_EXECUTE,
  T_UPPERCASE,
  T_LOWERCASE,
  T_FILETEXT,
  // Reserved functions without effect.
  T_DBLOOKUP,
  T_DBFIELD,
  T_DBREAD,
  T_DBWRITE,
  T_DBUPDATE,
  T_DBEXEC,
  T_DBCOUNT,
  T_DBTABLE,
  T_DBXML,
  T_SNMP,
  T_PING,
  T_WAKEONLAN,
  // Process data.
  T_DDE,
  T_DDEEXEC,
  T_OPC,
  // Conditional statement.
  T_IF,
  T_THEN,
  T_ELSIF,
  T_ELSE,
  T_END_IF,
};

// Called with an error text when errors are to be shown to the user (an error message box).
using ErrorBox = std::function<void(const std::string&)>;

// Owned by the evaluation that creates it, on that evaluation's thread.
class yy_scan {
 public:
  // bufferSize is the longest token accepted; a longer one reports "Token buffer overflow".
  explicit yy_scan(std::size_t bufferSize);

  // Starts over on text. errorBox, when given, is shown the first error as well.
  void bind(std::string_view text, const ErrorBox* errorBox = nullptr);

  // The next token (T_END at the end of the text, T_OVERFLOW after a token too long for the
  // buffer); its value is in value().
  int next();
  CValue& value() { return value_; }

  // Keeps message as the error of this scan unless an earlier error was kept; the position is
  // the count of characters read so far.
  void reportError(std::string message);

  bool hasError() const { return errorSeen_; }
  bool stopped() const { return stopped_; }
  const std::string& errorText() const { return errorText_; }
  int errorPosition() const { return errorPosition_; }
  int line() const { return line_; }
  // Where the token last returned by next() starts in the text.
  std::size_t tokenStart() const { return tokenStart_; }

 private:
  int scanNumber(std::size_t start);
  int scanWord(std::size_t start);
  int scanString();
  int scanPoint(std::size_t start);
  bool skipComment();
  void invalidCharacter(unsigned char c);
  bool tooLong(std::size_t start);
  unsigned char escape();

  std::size_t bufferSize_;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t tokenStart_ = 0;
  int line_ = 1;
  CValue value_;
  const ErrorBox* errorBox_ = nullptr;
  bool errorSeen_ = false;
  bool stopped_ = false;
  int errorPosition_ = -1;
  std::string errorText_;
};

// True for the letters identifiers may use: A-Z, a-z and the Latin-1 letters.
bool isIdentifierLetter(unsigned char c);

}  // namespace expr
