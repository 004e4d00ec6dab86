#include "mail/mail_message.h"

#include <optional>
#include <string_view>

#include "foundation/text_utils.h"
#include "mail/mime_charset.h"
#include "mail/mime_code.h"
#include "mail/mime_html.h"
#include "platform/text.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool endsWithCrLf(const std::string& text) { return text.size() >= 2 && text.compare(text.size() - 2, 2, kCrLf) == 0; }

bool isFoldBlank(char c) { return c == ' ' || c == '\t'; }

// Where the first line of header that begins with name starts (case-sensitive, or in any case
// when anyCase is set); npos when there is none.
size_t headerLine(const std::string& header, std::string_view name, bool anyCase) {
  for (size_t at = 0; at < header.size();) {
    if (header.size() - at >= name.size() &&
        (anyCase ? platform::equalsNoCase1252(std::string_view(header).substr(at, name.size()), name)
                 : header.compare(at, name.size(), name) == 0)) {
      return at;
    }
    const size_t end = header.find(kCrLf, at);
    if (end == std::string::npos) break;
    at = end + kCrLf.size();
  }
  return std::string::npos;
}

// The value of the first line of header that begins with name, up to its CR LF and on over the
// continuation lines behind it (a line break before a blank is a fold, RFC 5322).
std::optional<std::string> headerValue(const std::string& header, std::string_view name, bool anyCase = false) {
  const size_t at = headerLine(header, name, anyCase);
  if (at == std::string::npos) return std::nullopt;
  std::string value;
  for (size_t begin = at + name.size();;) {
    const size_t end = header.find(kCrLf, begin);
    value.append(header, begin, end == std::string::npos ? std::string::npos : end - begin);
    if (end == std::string::npos || end + 2 >= header.size() || !isFoldBlank(header[end + 2])) return value;
    begin = end + 2;
  }
}

bool startsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::equalsNoCase1252(text.substr(0, prefix.size()), prefix);
}

std::string trimmed(std::string text) {
  TrimSpaces(text);
  return text;
}

// A parameter value: up to ";" (or, when it begins with a double quote, up to the closing one),
// trimmed, enclosing quotes removed. Real mailers quote boundaries and put further parameters
// behind them.
std::string parameterValue(std::string_view text) {
  std::string value = trimmed(std::string(text));
  if (!value.empty() && value.front() == '"') {
    const size_t close = value.find('"', 1);
    return value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  value = trimmed(value.substr(0, value.find(';')));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// "--" + the value behind "boundary=" in text up to the next CR; empty when text has none.
std::string boundaryIn(const std::string& text) {
  const size_t at = text.find("boundary=");
  if (at == std::string::npos) return {};
  const size_t begin = at + 9;
  const size_t end = text.find('\r', begin);
  return "--" + parameterValue(std::string_view(text).substr(begin, end == std::string::npos ? std::string::npos
                                                                                                : end - begin));
}

// Reads a text line by line; a line ends at CR LF, and text behind the last CR LF is never read.
class LineReader {
 public:
  explicit LineReader(const std::string& text) : text_(text) {}
  bool next(std::string& line) {
    const size_t end = text_.find(kCrLf, position_);
    if (end == std::string::npos) return false;
    line = text_.substr(position_, end - position_);
    position_ = end + kCrLf.size();
    return true;
  }

 private:
  const std::string& text_;
  size_t position_ = 0;
};

}  // namespace

void CMailMessage::Reset() {
  from.clear();
  subject.clear();
  extraText.clear();
  header.clear();
  receivedContentType.clear();
  body.clear();
  htmlBody.clear();
  date = COleDateTime();
  to.clear();
  cc.clear();
  bcc.clear();
}

void CMailMessage::FormatHeader() {
  auto joined = [](const std::vector<CRecipient>& recipients) {
    std::string text;
    for (const auto& r : recipients) {
      if (!text.empty()) text += ",";
      text += r.name.empty() ? r.address : r.name + " <" + r.address + ">";
    }
    return text;
  };
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  header = "From: " + from + "\r\n";
  if (!replyTo.empty()) header += "Reply-To: " + replyTo + "\r\n";
  header += "To: " + joined(to) + "\r\n";
  if (!cc.empty()) header += "Cc: " + joined(cc) + "\r\n";
  DateTimeFields f;
  if (date.GetAsSystemTime(f)) {
    header += FormatString("Date: %s, %02d %s %02d %02d:%02d:%02d UTC\r\n", kDays[(f.dayOfWeek + 6) % 7],
                           f.day, kMonths[(f.month + 11) % 12], f.year % 100, f.hour, f.minute, f.second);
  }
  header += "Subject: " + subject + "\r\n";
  header += "X-Mailer: " + mailer + "\r\n";
}

void CMailMessage::EndBody() {
  if (!endsWithCrLf(body)) body += kCrLf;
}

void CMailMessage::EndHeader() { header += kCrLf; }
void CMailMessage::ClearHeader() { header.clear(); }
void CMailMessage::AddHeaderLine(const std::string& line) { header += line + std::string(kCrLf); }

std::vector<CMailMessage::CRecipient>* CMailMessage::list(int type) {
  switch (type) {
    case kTo: return &to;
    case kCc: return &cc;
    case kBcc: return &bcc;
    default: return nullptr;
  }
}

const std::vector<CMailMessage::CRecipient>* CMailMessage::list(int type) const {
  return const_cast<CMailMessage*>(this)->list(type);
}

bool CMailMessage::AddRecipient(const std::string& address, const std::string& name, int type) {
  if (auto* recipients = list(type)) recipients->push_back({address, name});
  return true;
}

bool CMailMessage::AddRecipients(const std::string& text, int type) {
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find(';', begin);
    const std::string item = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const size_t open = item.find('<');
    if (open == std::string::npos) {
      AddRecipient(item, "", type);
    } else {
      const size_t close = item.find('>');
      if (close == std::string::npos || close < open) return false;
      AddRecipient(item.substr(open + 1, close - open - 1), item.substr(0, open), type);
    }
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

int CMailMessage::GetRecipientCount(int type) const {
  const auto* recipients = list(type);
  return recipients ? static_cast<int>(recipients->size()) : 0;
}

bool CMailMessage::GetRecipient(std::string& address, std::string& name, int index, int type) const {
  const auto* recipients = list(type);
  if (recipients == nullptr) {
    address.clear();
    name.clear();
    return true;
  }
  if (index < 0 || index >= static_cast<int>(recipients->size())) return false;
  address = (*recipients)[static_cast<size_t>(index)].address;
  name = (*recipients)[static_cast<size_t>(index)].name;
  return true;
}

bool CMailMessage::ParseHeader() {
  // The body's form does not depend on the envelope: a mail without a subject is decoded too.
  auto value = headerValue(header, "Content-Transfer-Encoding: ");
  if (value) encoding = *value;
  if ((value = headerValue(header, "Content-Type:", true))) {
    receivedContentType = *value;
    TrimSpaces(receivedContentType);
  }
  // Every field that is there is read, whatever else is missing: a mail to a blind copy has no
  // To, a device may write no Date, and such a mail is paged all the same.
  bool complete = true;
  if ((value = headerValue(header, "From: "))) {
    from = *value;
  } else {
    complete = false;
  }
  if ((value = headerValue(header, "To: "))) {
    AddRecipients(*value, kTo);
  } else {
    complete = false;
  }
  if (headerValue(header, "Date: ")) {
    date = COleDateTime::GetCurrentTime();
  } else {
    complete = false;
  }
  if ((value = headerValue(header, "Subject: "))) {
    subject = *value;
    DecodeHeaderWord(subject);
  } else {
    complete = false;
  }
  if ((value = headerValue(header, "Cc: "))) AddRecipients(*value, kTo);
  return complete;
}

bool CMailMessage::isMultipart() const {
  const size_t firstLineEnd = body.find(kCrLf);
  if (firstLineEnd == std::string::npos) return false;
  if (!receivedContentType.empty()) {
    return platform::equalsNoCase1252(std::string_view(receivedContentType).substr(0, 10), "multipart/");
  }
  // A mail without a Content-Type: a preamble may still say that it is multipart.
  auto mentionsMultipart = [](std::string_view text) {
    return text.find("multi-part") != std::string::npos || text.find("multipart") != std::string::npos;
  };
  return mentionsMultipart(header) || mentionsMultipart(std::string_view(body).substr(0, firstLineEnd));
}

namespace {

// Decodes a body or text part by its transfer encoding and converts it from its charset. Text
// that travelled as base64 keeps its writer's line ends (Python's email writes LF alone); inside
// the system a line ends at CR LF.
void decodeText(std::string& text, const std::string& encoding, const std::string& charset,
                MimeCharsetConverter& converter) {
  if (DecodeTextWithEncoding(text, encoding) && platform::equalsNoCase1252(encoding, "base64") &&
      text.find('\n') != std::string::npos) {
    std::string withCrLf;
    withCrLf.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) withCrLf += '\r';
      withCrLf += text[i];
    }
    text = std::move(withCrLf);
  }
  converter.convert(text, charset);
}

// The media type of a Content-Type value ("text/html"), in lower case; empty without one.
std::string mediaTypeOf(std::string_view contentType) {
  std::string type(contentType.substr(0, contentType.find(';')));
  TrimSpaces(type);
  return platform::toLower1252(type);
}

// Whether a part of this type is text a pager can show: text of any kind, or no type at all.
bool isTextType(const std::string& type) { return type.find('/') == std::string::npos || type.rfind("text/", 0) == 0; }

}  // namespace

void CMailMessage::ParseReceivedMessage() {
  if (isMultipart()) {
    ParseMultipart();
    return;
  }
  // A mail of one part that is no text (a PDF sent alone) has nothing to page; an HTML one is
  // paged as its words.
  const std::string type = mediaTypeOf(receivedContentType);
  if (!isTextType(type)) {
    body.clear();
    return;
  }
  MimeCharsetConverter converter;
  decodeText(body, encoding, GetMimeParameter(receivedContentType, "charset"), converter);
  if (type == "text/html") {
    htmlBody = std::move(body);
    body = HtmlToPlainText(htmlBody);
  }
}

namespace {

// The header lines of one part, read up to the first empty line, each continuation line joined
// to the line it continues.
std::vector<std::string> partHeaderLines(LineReader& lines) {
  std::vector<std::string> header;
  std::string line;
  while (lines.next(line) && !line.empty()) {
    if (isFoldBlank(line.front()) && !header.empty()) {
      header.back() += line;
    } else {
      header.push_back(std::move(line));
    }
  }
  return header;
}

}  // namespace

void CMailMessage::ParseMultipart() {
  std::string boundary = boundaryIn(body);
  if (const std::string inHeader = boundaryIn(header); !inHeader.empty()) boundary = inHeader;
  if (const std::string declared = GetMimeParameter(receivedContentType, "boundary"); !declared.empty()) {
    boundary = "--" + declared;
  }

  const std::string source = body;  // the parts are read from the body as received
  LineReader lines(source);
  std::string line;
  std::string separator;
  while (lines.next(line)) {
    if ((!boundary.empty() && line == boundary) || line.rfind("------", 0) == 0) {
      separator = line;
      break;
    }
  }
  if (separator.empty()) return;

  MimeCharsetConverter converter;
  bool plainTaken = false;
  bool htmlTaken = false;
  for (;;) {
    std::string type, disposition, charset, partEncoding = "quoted-printable";
    for (const std::string& headerLine : partHeaderLines(lines)) {
      auto valueBehind = [&](std::string_view name) {
        return parameterValue(std::string_view(headerLine).substr(name.size()));
      };
      if (startsNoCase(headerLine, "Content-Type:")) {
        type = platform::toLower1252(valueBehind("Content-Type:"));
        charset = GetMimeParameter(std::string_view(headerLine).substr(13), "charset");
      } else if (startsNoCase(headerLine, "Content-Transfer-Encoding:")) {
        partEncoding = valueBehind("Content-Transfer-Encoding:");
      } else if (startsNoCase(headerLine, "Content-Disposition:")) {
        disposition = platform::toLower1252(valueBehind("Content-Disposition:"));
      }
      const size_t at = headerLine.find("boundary=");
      if (type.rfind("multipart/", 0) == 0 && at != std::string::npos) {
        const std::string value = parameterValue(std::string_view(headerLine).substr(at + 9));
        separator = value.rfind("--", 0) == 0 ? value : "--" + value;
      }
    }
    if (type.empty()) break;
    // The first text part of each type is the mail's text; a later one, and any part sent as an
    // attachment, is a file (a log, say) and must not take the alarm text's place.
    std::string* target = nullptr;
    if (disposition != "attachment" && type == "text/plain" && !plainTaken) {
      target = &body;
      plainTaken = true;
    } else if (disposition != "attachment" && type == "text/html" && !htmlTaken) {
      target = &htmlBody;
      htmlTaken = true;
    }
    if (target != nullptr) target->clear();
    const std::string closing = separator + "--";
    bool first = true;
    while (lines.next(line) && line != separator) {
      if (target == nullptr) continue;
      if (line == closing) break;
      if (!first) *target += kCrLf;
      *target += line;
      first = false;
    }
    if (target != nullptr) decodeText(*target, partEncoding, charset, converter);
  }
  // Without a plain text the HTML text is paged as its words; without either, nothing: the
  // parts are pictures and files, never text for a pager.
  if (!plainTaken) body = htmlTaken ? HtmlToPlainText(htmlBody) : std::string();
  if (htmlBody.empty()) htmlBody = body;
}

void RemoveDotStuffing(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '.') ++at;
    const size_t end = text.find(kCrLf, at);
    const size_t next = end == std::string::npos ? text.size() : end + kCrLf.size();
    out.append(text, at, next - at);
    at = next;
  }
  text = std::move(out);
}
