/*
 * Builds the MIME parts of a message body. Each agent appends its part header and then its body to
 * the same output string. Text/plain bodies are written as quoted-printable, as wrapped base64, or
 * wrapped as they are. HTML bodies are wrapped, with line breaks preferred between tags. For
 * octet-stream, the content is a file path: that file is read and written as base64. AppendWrapped
 * is the line wrapper they share, and GetMimeEncodingName gives the header name for an encoding
 * code.
 */
#include "mail/mime_content_agent.h"

#include <fstream>
#include <string_view>

#include "foundation/path_utils.h"
#include "mail/mime_code.h"

namespace {

bool endsWithCrLf(const std::string& text) { return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0; }

std::string fileNameOf(const std::string& path) {
  const std::string extension = GetFileExtension(path);
  return GetFileTitleFromPath(path) + (extension.empty() ? "" : "." + extension);
}

}  // namespace

const char* GetMimeEncodingName(int code) {
  static constexpr const char* kNames[] = {"7bit", "8bit", "binary", "quoted-printable", "base64"};
  // Codes 0 to 4 select the five names in order; any other code, negative or too large, falls back
  // to "7bit".
  return code >= 0 && code <= 4 ? kNames[code] : kNames[0];
}

void CMIMEContentAgent::AppendWrapped(const std::string& text, bool html, std::string& output) const {
  // A line length of zero or below means 72 characters.
  const size_t length = lineLength_ > 0 ? static_cast<size_t>(lineLength_) : 72;
  for (size_t position = 0; position < text.size();) {
    // Every search looks only as far as a line may reach, so a long text without line breaks
    // (a base64 body is one line) is wrapped in linear time.
    const std::string_view window = std::string_view(text).substr(position, length + 2);
    size_t end = text.size();  // the piece is [position, end)
    const size_t crlf = window.find("\r\n");
    // A line break within reach ends the piece just after it. With length 72, "abc\r\nxyz" gives
    // the 5-character piece "abc\r\n" first.
    if (crlf != std::string_view::npos && crlf <= length) {
      end = position + crlf + 2;
    } else if (text.size() - position > length) {
      end = position + length;
      // In HTML the preferred cut is between '>' and '<', so the piece keeps its '>'.
      const size_t tags = html ? window.find("><") : std::string_view::npos;
      if (tags != std::string_view::npos && tags + 1 <= length) {
        end = position + tags + 1;
      } else {
        // Otherwise the cut goes after the first blank in the line's second half. With length 72,
        // a blank at offset 40 gives a 41-character piece. Without such a blank, the hard cut at
        // 72 stays.
        const size_t blank = window.find(' ', length / 2);
        if (blank != std::string_view::npos && blank + 1 <= length) end = position + blank + 1;
      }
    }
    // Pieces are joined by CRLF unless output already ends with one, so the first piece after a
    // header's blank line gets no extra break.
    if (!output.empty() && !endsWithCrLf(output)) output += "\r\n";
    output.append(text, position, end - position);
    position = end;
  }
}

// ---- text/plain -----------------------------------------------------------------------------

std::string CTextPlain::BuildPartHeader(const std::string&, const std::string& parameters, int encoding,
                                        bool) const {
  // The parameters follow the type directly, so they must carry their own separator.
  return "Content-Type: " + GetContentType() + parameters + "\r\nContent-Transfer-Encoding: " +
         GetMimeEncodingName(encoding) + "\r\n\r\n";
}

bool CTextPlain::AppendPart(const std::string& content, const std::string& parameters, int encoding, bool flag,
                            std::string& output) {
  output += BuildPartHeader(content, parameters, encoding, flag);
  if (encoding == kQuotedPrintable) {
    // Quoted-printable output is appended without wrapping and keeps the encoder's own line
    // breaks.
    output += CQuotedPrintable().Encode(content.data(), static_cast<int>(content.size()));
  } else if (encoding == kBase64) {
    AppendWrapped(CBase64().Encode(content.data(), static_cast<int>(content.size())), false, output);
  } else {
    // 8bit and binary bodies are written as they are, like 7bit ones, rather than dropped.
    AppendWrapped(content, false, output);
  }
  return true;
}

// ---- application/octet-stream ---------------------------------------------------------------

std::string CAppOctetStream::BuildPartHeader(const std::string& content, const std::string&, int,
                                             bool flag) const {
  const std::string name = fileNameOf(content);
  // The flag also puts the file name into Content-Type. The encoding is always declared as base64,
  // whatever code was passed.
  return "Content-Type: " + GetContentType() + (flag ? "; file=" + name : "") +
         "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=" + name + "\r\n\r\n";
}

bool CAppOctetStream::AppendPart(const std::string& content, const std::string& parameters, int encoding,
                                 bool flag, std::string& output) {
  // An empty path or a file that cannot be opened returns false before the header is written, so
  // output is left unchanged.
  if (content.empty()) return false;
  std::ifstream probe(content, std::ios::binary);
  if (!probe) return false;
  output += BuildPartHeader(content, parameters, encoding, flag);
  return AppendBase64Body(content, output);
}

bool CAppOctetStream::AppendBase64Body(const std::string& path, std::string& output) const {
  std::ifstream file(path, std::ios::binary);
  if (path.empty() || !file) return false;
  CBase64 base64;
  // 54 bytes encode to exactly 72 base64 characters, so each block becomes one 72-character line.
  char block[54];
  for (;;) {
    file.read(block, sizeof block);
    const auto count = static_cast<int>(file.gcount());
    if (count > 0) output += base64.Encode(block, count) + "\r\n";
    // A short read ends the loop. When the file size is a multiple of 54, this is a read of zero
    // bytes.
    if (count < static_cast<int>(sizeof block)) break;
  }
  // The body is closed by an empty line.
  output += "\r\n";
  return true;
}

// ---- text/HTML ------------------------------------------------------------------------------

std::string CTextHTML::BuildPartHeader(const std::string&, const std::string& parameters, int, bool) const {
  // The header says 7Bit whatever encoding is passed, and the body is written without encoding.
  return "Content-Type: " + GetContentType() + parameters + "\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n";
}

bool CTextHTML::AppendPart(const std::string& content, const std::string& parameters, int encoding, bool flag,
                           std::string& output) {
  output += BuildPartHeader(content, parameters, encoding, flag);
  AppendWrapped(content, true, output);
  return true;
}
