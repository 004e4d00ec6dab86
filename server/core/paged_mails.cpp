/*
 * Keeps one file per mailbox account of keys for mails that were paged but whose deletion the
 * server has not yet confirmed, and a separate set of keys marked cut. Each key is a kind letter,
 * a space, the mail's size, and a hash: U holds a uid, M a Message-ID hash, H a hash of sender,
 * subject and body, and S a header hash. The constructor loads the file, add, remove, addCut and
 * keepOnly change keys_ (which may hold duplicates) and cut_, and any change sets changed_. save
 * writes only when something changed, and deletes the file once both sets are empty.
 */
#include "core/paged_mails.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "foundation/text_utils.h"
#include "mail/mail_message.h"
#include "platform/shell.h"

namespace core {
namespace {

// FNV-1a: a stable hash, the same in every run and on every machine.
uint64_t hashOf(std::string_view text, uint64_t hash = 0xCBF29CE484222325ull) {
  // The hash parameter lets calls chain, continuing one hash over several pieces.
  for (const char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::string hex(uint64_t value) {
  char text[17];
  // Always 16 zero-padded hex digits; the 17th byte holds the terminator.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The Message-ID of a mail: set by the SMTP receiver, else found in the header that POP3 gave.
std::string messageIdOf(const CMailMessage& mail) {
  if (!mail.messageId.empty()) return mail.messageId;
  const std::string& header = mail.header;
  for (size_t at = 0; at < header.size();) {
    // A header without a final CRLF ends at its size. at then passes size, and the loop stops.
    const size_t end = std::min(header.find("\r\n", at), header.size());
    // The name is matched case-insensitively, and the line needs at least one character after the
    // colon.
    if (end - at > 11 && ::strncasecmp(header.c_str() + at, "Message-ID:", 11) == 0) {
      std::string id = header.substr(at + 11, end - at - 11);
      TrimSpaces(id);
      return id;
    }
    at = end + 2;
  }
  return {};
}

}  // namespace

std::string PagedMails::UidKey(const std::string& uid) { return "U " + uid; }

std::string PagedMails::MailKey(int64_t size, const CMailMessage& mail) {
  // A negative size is written as "-".
  const std::string sizeText = size >= 0 ? std::to_string(size) : "-";
  if (const std::string id = messageIdOf(mail); !id.empty()) return "M " + sizeText + " " + hex(hashOf(id));
  // Without a Message-ID: what the mail says, not its header, which a server may add lines to.
  uint64_t hash = hashOf(mail.from);
  // The "\n" separators keep sender "ab" with subject "c" apart from sender "a" with subject "bc".
  hash = hashOf("\n" + mail.subject, hash);
  hash = hashOf("\n", hashOf(mail.body, hash));
  return "H " + sizeText + " " + hex(hash);
}

std::string PagedMails::HeaderKeyPrefix(int64_t size) {
  // This is the part shared by every header key of one size.
  return "S " + (size >= 0 ? std::to_string(size) : std::string("-")) + " ";
}

std::string PagedMails::HeaderKey(int64_t size, const std::string& header) {
  return HeaderKeyPrefix(size) + hex(hashOf(header));
}

std::string PagedMails::FileFor(const std::string& host, int port, const std::string& user) {
  const std::string folder = platform::specialFolder(platform::SpecialFolder::AppData);
  // An empty path means the constructor loads nothing and save writes nothing.
  if (folder.empty()) return {};
  // The hash of host, port and user gives each account its own file name.
  return folder + "/quillane/mailboxes/" + hex(hashOf(host + "\n" + std::to_string(port) + "\n" + user)) + ".txt";
}

namespace {

constexpr char kCutPrefix[] = "C ";

bool isKey(std::string_view line) {
  // A key is a kind letter, a space and at least one more character.
  return line.size() > 2 && (line[0] == 'U' || line[0] == 'M' || line[0] == 'H' || line[0] == 'S') && line[1] == ' ';
}

}  // namespace

PagedMails::PagedMails(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  std::ifstream in(path_, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // Lines ending in CRLF are accepted.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A "C " line holding a valid key goes to cut_. Comment lines and anything else that is no key
    // are skipped.
    if (line.rfind(kCutPrefix, 0) == 0 && isKey(std::string_view(line).substr(2))) {
      cut_.insert(line.substr(2));
    } else if (isKey(line)) {
      keys_.insert(line);
    }
  }
}

void PagedMails::add(const std::string& key) {
  keys_.insert(key);
  changed_ = true;
}

void PagedMails::remove(const std::string& key) {
  const auto found = keys_.find(key);
  if (found == keys_.end()) return;
  keys_.erase(found);
  changed_ = true;
}

// Only a new key counts as a change.
void PagedMails::addCut(const std::string& key) { changed_ |= cut_.insert(key).second; }

void PagedMails::keepOnly(const Keys& listed) {
  for (auto it = keys_.begin(); it != keys_.end();) {
    const auto next = keys_.upper_bound(*it);
    // If keys_ holds "U 7" three times and listed holds it once, kept is 1 and two copies are
    // erased. An unlisted key keeps none.
    const size_t kept = std::min(listed.count(*it), static_cast<size_t>(std::distance(it, next)));
    // The first copies stay, the ones beyond what is listed go.
    auto drop = std::next(it, static_cast<std::ptrdiff_t>(kept));
    if (drop != next) {
      keys_.erase(drop, next);
      changed_ = true;
    }
    it = next;
  }
  for (auto it = cut_.begin(); it != cut_.end();) {
    if (listed.count(*it) == 0) {
      it = cut_.erase(it);
      changed_ = true;
    } else {
      ++it;
    }
  }
}

bool PagedMails::save() {
  // Having nothing to write counts as success.
  if (!changed_ || path_.empty()) return true;
  std::error_code error;
  if (keys_.empty() && cut_.empty()) {
    std::filesystem::remove(path_, error);
    // A failed removal leaves changed_ set, so the next save tries again.
    changed_ = error.value() != 0;
    return !changed_;
  }
  // An error here is not checked: the open or flush below fails instead.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);
  const std::string temporary = path_ + ".new";
  {
    // The list goes to a temporary file first, so the old file is replaced only after the new one
    // is fully flushed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << "# Mails paged by Kestrova whose deletion the POP3 server has not confirmed yet, one line a mail;\n"
           "# \"C\": mails whose retrieval was cut, which stay on the server and are not retrieved again\n";
    for (const std::string& key : keys_) out << key << "\n";
    for (const std::string& key : cut_) out << kCutPrefix << key << "\n";
    // Returning here leaves changed_ set.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temporary, path_, error);
  if (error) return false;
  changed_ = false;
  return true;
}

}  // namespace core
