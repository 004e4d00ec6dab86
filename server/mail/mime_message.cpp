/*
 * Builds multipart MIME messages on top of CMailMessage. AddMIMEPart queues parts, and EndBody
 * writes them between boundary lines, using content agents looked up by type id. The agents live
 * in one process-wide type manager, guarded by a critical section. Each message's constructor
 * registers the three built-in agents, but only for type ids not yet registered, so the first
 * registration's line length is the one that stays.
 */
#include "mail/mime_message.h"

#include "foundation/text_utils.h"

namespace {

template <class Agent>
std::unique_ptr<CMIMEContentAgent> makeAgent(int typeId, int lineLength) {
  return std::make_unique<Agent>(typeId, lineLength);
}

}  // namespace

void CMIMEMessage::CMIMETypeManager::RegisterContentAgent(std::unique_ptr<CMIMEContentAgent> agent) {
  // A null agent is ignored. A second agent with the same type id is kept, but GetAgent always
  // returns the first.
  if (!agent) return;
  CCritSectGuard guard(&section_, true);
  agents_.push_back(std::move(agent));
}

CMIMEContentAgent* CMIMEMessage::CMIMETypeManager::GetAgent(int typeId) {
  CCritSectGuard guard(&section_, true);
  for (const auto& agent : agents_) {
    if (agent->GetTypeId() == typeId) return agent.get();
  }
  return nullptr;
}

void CMIMEMessage::CMIMETypeManager::RegisterIfAbsent(
    int typeId, std::unique_ptr<CMIMEContentAgent> (*make)(int typeId, int lineLength), int lineLength) {
  // Holding the lock across both the check and the registration keeps two threads from registering
  // the same id twice.
  CCritSectGuard guard(&section_, true);  // recursive: GetAgent and Register lock again
  if (GetAgent(typeId) == nullptr) RegisterContentAgent(make(typeId, lineLength));
}

CMIMEMessage::CMIMETypeManager& CMIMEMessage::TypeManager() {
  static CMIMETypeManager manager;
  return manager;
}

CMIMEMessage::CMIMEMessage() {
  CMIMETypeManager& manager = TypeManager();
  // The text/plain agent keeps the charsPerLine of whichever message registered it first, and
  // later messages reuse that agent.
  manager.RegisterIfAbsent(kTextPlain, &makeAgent<CTextPlain>, charsPerLine);
  manager.RegisterIfAbsent(kAppOctetStream, &makeAgent<CAppOctetStream>, 72);
  manager.RegisterIfAbsent(kTextHtml, &makeAgent<CTextHTML>, 72);
}

void CMIMEMessage::Reset() {
  parts_.clear();
  CMailMessage::Reset();
}

void CMIMEMessage::FormatHeader() {
  CMailMessage::FormatHeader();
  header += "MIME-Version: 1.0\r\n";
  header += "Content-Type: " + contentType + "; boundary=" + boundary + "\r\n";
}

bool CMIMEMessage::AddMIMEPart(const std::string& content, int typeId, const std::string& parameters, int encoding,
                               bool flag, bool atHead) {
  CMIMEPart part{encoding, typeId, parameters, flag, content};
  // The content is trimmed; for an octet-stream part it is the file path. Adding a part always
  // succeeds.
  TrimSpaces(part.content);
  if (atHead) {
    parts_.push_front(std::move(part));
  } else {
    parts_.push_back(std::move(part));
  }
  return true;
}

void CMIMEMessage::EndBody() {
  // A non-empty plain body becomes the first part, as quoted-printable, before the body is rebuilt
  // from the preamble.
  if (!body.empty()) AddMIMEPart(body, kTextPlain, "", kQuotedPrintable, false, true);
  body = preamble + "\r\n\r\n";
  AppendParts();
  appendBoundaryLine("--" + boundary + "--\r\n");
  CMailMessage::EndBody();
}

void CMIMEMessage::AppendParts() {
  for (const auto& part : parts_) {
    CMIMEContentAgent* agent = TypeManager().GetAgent(part.typeId);
    // A part whose type has no registered agent is skipped, with no boundary line.
    if (agent == nullptr) continue;
    appendBoundaryLine("--" + boundary + "\r\n");
    agent->AppendPart(part.content, part.parameters, part.encoding, part.flag, body);
  }
}

void CMIMEMessage::appendBoundaryLine(const std::string& line) {
  // CRLF is added unless the body already ends with one, so each boundary line starts on a new
  // line.
  if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
  body += line;
}
