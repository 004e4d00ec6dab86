#include "mail/mail_message.h"

#include <optional>
#include <string_view>

#include "foundation/text_utils.h"
#include "mail/mime_code.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool endsWithCrLf(const std::string& text) { return text.size() >= 2 && text.compare(text.size() - 2, 2, kCrLf) == 0; }

// The value of the first line of header that begins with name (case-sensitive), up to its CR LF.
std::optional<std::string> headerValue(const std::string& header, std::string_view name) {
  size_t at = header.compare(0, name.size(), name) == 0 ? 0 : std::string::npos;
  if (at == std::string::npos) {
    const std::string needle = std::string(kCrLf) + std::string(name);
    at = header.find(needle);
    if (at == std::string::npos) return std::nullopt;
    at += kCrLf.size();
  }
  const size_t begin = at + name.size();
  const size_t end = header.find(kCrLf, begin);
  return header.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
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
  auto value = headerValue(header, "From: ");
  if (!value) return false;
  from = *value;
  if (!(value = headerValue(header, "To: "))) return false;
  AddRecipients(*value, kTo);
  if (!headerValue(header, "Date: ")) return false;
  date = COleDateTime::GetCurrentTime();
  if (!(value = headerValue(header, "Subject: "))) return false;
  subject = *value;
  DecodeHeaderWord(subject);
  if ((value = headerValue(header, "Content-Transfer-Encoding: "))) encoding = *value;
  if ((value = headerValue(header, "Cc: "))) AddRecipients(*value, kTo);
  return true;
}

void CMailMessage::ParseReceivedMessage() {
  const size_t firstLineEnd = body.find(kCrLf);
  if (firstLineEnd != std::string::npos) {
    const std::string firstLine = body.substr(0, firstLineEnd);
    auto mentionsMultipart = [](const std::string& text) {
      return text.find("multi-part") != std::string::npos || text.find("multipart") != std::string::npos;
    };
    if (mentionsMultipart(header) || mentionsMultipart(firstLine)) {
      ParseMultipart();
      return;
    }
  }
  if (body.compare(0, 4, "..\r\n") == 0) body.erase(0, 1);
  for (size_t at; (at = body.find("\r\n..\r\n")) != std::string::npos;) body.replace(at, 6, "\r\n.\r\n");
  DecodeTextWithEncoding(body, encoding);
}

void CMailMessage::ParseMultipart() {
  std::string boundary = boundaryIn(body);
  if (const std::string inHeader = boundaryIn(header); !inHeader.empty()) boundary = inHeader;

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

  for (;;) {
    std::string type, disposition, fileName, partEncoding = "quoted-printable";
    while (lines.next(line) && !line.empty()) {
      auto valueBehind = [&](std::string_view name) { return parameterValue(std::string_view(line).substr(name.size())); };
      if (line.rfind("Content-Type:", 0) == 0) {
        type = valueBehind("Content-Type:");
      } else if (line.rfind("Content-Transfer-Encoding:", 0) == 0) {
        partEncoding = valueBehind("Content-Transfer-Encoding:");
      } else if (line.rfind("Content-disposition:", 0) == 0) {
        disposition = valueBehind("Content-disposition:");
        const size_t name = line.find("filename=");
        if (disposition == "attachment" && name != std::string::npos) {
          fileName = parameterValue(std::string_view(line).substr(name + 9));
        }
      }
      const size_t at = line.find("boundary=");
      if (type.rfind("multipart/", 0) == 0 && at != std::string::npos) {
        const std::string value = parameterValue(std::string_view(line).substr(at + 9));
        separator = value.rfind("--", 0) == 0 ? value : "--" + value;
      }
    }
    if (type.empty()) {
      if (htmlBody.empty()) htmlBody = body;
      return;
    }
    std::string* target = type == "text/plain" ? &body : type == "text/html" ? &htmlBody : nullptr;
    if (target != nullptr) target->clear();
    bool first = true;
    while (lines.next(line) && line != separator) {
      if (target == nullptr) continue;
      if (line == separator + "--") break;
      if (!first) *target += kCrLf;
      *target += line;
      first = false;
    }
    if (target != nullptr) DecodeTextWithEncoding(*target, partEncoding);
  }
}
