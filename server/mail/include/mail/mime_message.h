// The multipart mail writer: a CMailMessage whose body is built from MIME parts, each written by
// the content agent registered for its type. The agents live in one process-wide type manager;
// the first message built registers text/plain (0), application/octet-stream (1) and text/HTML (2).
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crit_sect_guard.h"
#include "mail/mail_message.h"
#include "mail/mime_content_agent.h"

// Owned by whoever holds it, used by one thread at a time (as CMailMessage).
class CMIMEMessage : public CMailMessage {
 public:
  // Type ids of the registered agents.
  static constexpr int kTextPlain = 0;
  static constexpr int kAppOctetStream = 1;
  static constexpr int kTextHtml = 2;

  struct CMIMEPart {
    int encoding = 0;
    int typeId = 0;
    std::string parameters;
    bool flag = false;
    std::string content;
  };

  // The agents of the process. Shared by every thread; its list is touched only under its lock.
  class CMIMETypeManager {
   public:
    // Appends agent (a null one is ignored); the manager owns it.
    void RegisterContentAgent(std::unique_ptr<CMIMEContentAgent> agent);
    // The first registered agent with typeId, or null.
    CMIMEContentAgent* GetAgent(int typeId);
    // Registers the agent that make() builds unless one with typeId is there; one lock for both
    // steps, so two messages built at once never register an agent twice.
    void RegisterIfAbsent(int typeId, std::unique_ptr<CMIMEContentAgent> (*make)(int typeId, int lineLength),
                          int lineLength);

   private:
    CCriticalSection section_;
    std::vector<std::unique_ptr<CMIMEContentAgent>> agents_;
  };

  CMIMEMessage();
  ~CMIMEMessage() override = default;

  static CMIMETypeManager& TypeManager();

  // Empties the part list, then the base Reset.
  void Reset() override;
  // The base header, then "MIME-Version: 1.0" and the multipart Content-Type with its boundary.
  void FormatHeader() override;
  // A non-empty Body becomes the first part (text/plain, quoted-printable); Body becomes the
  // preamble and every part behind its boundary line, then the closing boundary.
  void EndBody() override;
  virtual void AppendParts();

  // Adds a part (content trimmed of blanks on both sides) at the tail, or at the head.
  bool AddMIMEPart(const std::string& content, int typeId = kAppOctetStream, const std::string& parameters = "",
                   int encoding = kBase64, bool flag = true, bool atHead = false);

  const std::list<CMIMEPart>& GetParts() const { return parts_; }

  int bodyPartType = 0;
  std::string preamble = "This is a multi-part message in MIME format.";
  std::string boundary = "KX_MAIL_PaRt_BoUnDaRy_05151998";
  std::string contentType = "multipart/mixed";

 private:
  void appendBoundaryLine(const std::string& line);

  std::list<CMIMEPart> parts_;
};
