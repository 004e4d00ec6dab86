// Character sets of received mail. Text inside the system is Windows-1252, while mailers write
// UTF-8, ISO-8859-1, ISO-8859-15 or US-ASCII and name it in a part's Content-Type (RFC 2045) or
// in an encoded word (RFC 2047). A part's text and an encoded word are converted when they are
// decoded; what Windows-1252 cannot hold becomes '?'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The value of parameter name (any case) in a header value such as
// `text/plain; charset="utf-8"`: up to ";" or a blank, one pair of enclosing quotes removed;
// empty when the value has no such parameter.
std::string GetMimeParameter(std::string_view value, std::string_view name);

// Converts decoded text from its declared charset to Windows-1252. One object serves one decoded
// mail or header value, on the thread that decodes it: a charset it does not know is said once
// in the mail trace (bit 0x80000) and its text kept as it came.
class MimeCharsetConverter {
 public:
  // Converts text in place from charset (a MIME name in any case; empty: none declared, nothing
  // changes). UTF-8 and ISO-8859-15 are converted; ISO-8859-1, US-ASCII and Windows-1252 keep
  // their bytes. False, with text unchanged, for a charset it does not know.
  bool convert(std::string& text, std::string_view charset);

 private:
  std::vector<std::string> reported_;
};
