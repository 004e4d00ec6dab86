#include "core/mail_queue.h"

#include "foundation/list_utils.h"
#include "foundation/text_utils.h"
#include "mail/mail_message.h"
#include "platform/text.h"

namespace core {

std::vector<MailLine> MailToLines(const CMailMessage& mail, const MailSettings& settings) {
  MailLine proto;
  proto.from = mail.from;
  proto.to = mail.to.empty() ? std::string() : mail.to.front().address;
  proto.subject = mail.subject;
  std::vector<MailLine> lines;
  auto queue = [&](std::string line) {
    MailLine entry = proto;
    entry.line = std::move(line);
    lines.push_back(std::move(entry));
  };
  std::string text;
  if (settings.IncMailFrom) text += "[FROM:" + mail.from + "]";
  if (settings.IncMailTo) text += "[TO:" + proto.to + "]";
  if (settings.UseSubject) {
    queue(text + mail.subject);
    text.clear();
  }
  if (settings.UseBody) {
    if (settings.PackBody) {
      text += mail.body;
      platform::replaceAll(text, "\r\n", " ");
      TrimRightSpaces(text);
      // Peers rely on the line end that a packed body keeps.
      queue(text + "\r\n");
    } else {
      std::vector<std::string> parts;
      SplitQuotedListByString(text + mail.body, parts, "\r\n", true);
      for (std::string& part : parts) queue(std::move(part));
    }
  }
  return lines;
}

void MailQueue::setSettings(const MailSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

void MailQueue::setAccepting(bool accepting) {
  std::lock_guard lock(mutex_);
  accepting_ = accepting;
}

bool MailQueue::put(const CMailMessage& mail) {
  MailSettings settings;
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    settings = settings_;
  }
  std::vector<MailLine> lines = MailToLines(mail, settings);
  size_t size = 0;
  for (const MailLine& line : lines) size += line.line.size() + line.from.size() + line.to.size() + line.subject.size();
  std::lock_guard lock(mutex_);
  if (!accepting_) return false;
  if (bytes_ + size > kMaxQueuedBytes) {
    ++refused_;
    return false;
  }
  bytes_ += size;
  for (MailLine& line : lines) lines_.push_back(std::move(line));
  return true;
}

bool MailQueue::empty() const {
  std::lock_guard lock(mutex_);
  return lines_.empty();
}

std::optional<MailLine> MailQueue::take() {
  std::lock_guard lock(mutex_);
  if (lines_.empty()) return std::nullopt;
  MailLine line = std::move(lines_.front());
  lines_.pop_front();
  bytes_ -= line.line.size() + line.from.size() + line.to.size() + line.subject.size();
  return line;
}

uint32_t MailQueue::takeRefused() {
  std::lock_guard lock(mutex_);
  const uint32_t refused = refused_;
  refused_ = 0;
  return refused;
}

}  // namespace core
