#include "core/mail_queue.h"

#include <utility>

#include "foundation/list_utils.h"
#include "foundation/text_utils.h"
#include "mail/mail_message.h"
#include "platform/text.h"

namespace core {

namespace {

// The texts a mail's lines are made of: the body's parts (split or packed) and the text in front.
struct LineTexts {
  std::string front;  // "[FROM:...][TO:...]" as settings say
  bool subjectLine = false;
  std::vector<std::string> bodyParts;
};

LineTexts lineTextsOf(const CMailMessage& mail, const MailSettings& settings) {
  LineTexts texts;
  if (settings.IncMailFrom) texts.front += "[FROM:" + mail.from + "]";
  if (settings.IncMailTo) texts.front += "[TO:" + (mail.to.empty() ? std::string() : mail.to.front().address) + "]";
  texts.subjectLine = settings.UseSubject;
  if (settings.UseBody) {
    const std::string first = settings.UseSubject ? std::string() : texts.front;
    if (settings.PackBody) {
      std::string text = first + mail.body;
      platform::replaceAll(text, "\r\n", " ");
      TrimRightSpaces(text);
      // Peers rely on the line end that a packed body keeps.
      texts.bodyParts.push_back(text + "\r\n");
    } else {
      SplitQuotedListByString(first + mail.body, texts.bodyParts, "\r\n", true);
    }
  }
  return texts;
}

size_t lineCost(const std::string& line, const MailLine& proto) {
  return line.size() + proto.from.size() + proto.to.size() + proto.subject.size();
}

MailLine protoLineOf(const CMailMessage& mail) {
  MailLine proto;
  proto.from = mail.from;
  proto.to = mail.to.empty() ? std::string() : mail.to.front().address;
  proto.subject = mail.subject;
  return proto;
}

std::vector<MailLine> linesOf(LineTexts texts, const MailLine& proto, const CMailMessage& mail) {
  std::vector<MailLine> lines;
  auto queue = [&](std::string line) {
    MailLine entry = proto;
    entry.line = std::move(line);
    lines.push_back(std::move(entry));
  };
  if (texts.subjectLine) queue(texts.front + mail.subject);
  for (std::string& part : texts.bodyParts) queue(std::move(part));
  return lines;
}

}  // namespace

std::vector<MailLine> MailToLines(const CMailMessage& mail, const MailSettings& settings) {
  return linesOf(lineTextsOf(mail, settings), protoLineOf(mail), mail);
}

void MailQueue::setSettings(const MailSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

void MailQueue::setAccepting(bool accepting) {
  std::lock_guard lock(mutex_);
  accepting_ = accepting;
}

MailDelivery MailQueue::offer(const CMailMessage& mail) {
  MailSettings settings;
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return MailDelivery::kNotTaking;
    settings = settings_;
  }
  // Every line carries the mail's sender, recipient and subject: a small mail of many lines can
  // take much room, so the room is counted before any line is made.
  LineTexts texts = lineTextsOf(mail, settings);
  const MailLine proto = protoLineOf(mail);
  size_t size = texts.subjectLine ? lineCost(texts.front + mail.subject, proto) : 0;
  for (const std::string& part : texts.bodyParts) size += lineCost(part, proto);
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return MailDelivery::kNotTaking;
    if (bytes_ + size > kMaxQueuedBytes) {
      ++refused_;
      return MailDelivery::kNoRoom;
    }
    bytes_ += size;  // taken now, so that two mails at once cannot both count on the same room
  }
  std::vector<MailLine> lines = linesOf(std::move(texts), proto, mail);
  std::lock_guard lock(mutex_);
  for (MailLine& line : lines) lines_.push_back(std::move(line));
  return MailDelivery::kTaken;
}

MailDelivery MailQueue::room() const {
  std::lock_guard lock(mutex_);
  if (!accepting_) return MailDelivery::kNotTaking;
  return bytes_ + kMinRoom > kMaxQueuedBytes ? MailDelivery::kNoRoom : MailDelivery::kTaken;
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
  bytes_ -= lineCost(line.line, line);
  return line;
}

uint32_t MailQueue::takeRefused() {
  std::lock_guard lock(mutex_);
  return std::exchange(refused_, 0);
}

void MailQueue::noteTooLong() {
  std::lock_guard lock(mutex_);
  ++tooLong_;
}

uint32_t MailQueue::takeTooLong() {
  std::lock_guard lock(mutex_);
  return std::exchange(tooLong_, 0);
}

}  // namespace core
