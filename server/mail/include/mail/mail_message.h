// The one mail type of the system: sender, recipients, subject, date, transfer encoding, the raw
// header of a received mail, the plain body and the HTML body. The SMTP receiver and the POP3
// client fill it; the received-mail parser turns a received body into its final form: a few
// header lines located by fixed texts, multipart bodies whose text/plain and text/html parts
// become the two bodies, the escaping of lines that hold a single dot, quoted-printable bodies.
//
// A plain value: owned by whoever holds it, used by one thread at a time, copied to hand over.
#pragma once

#include <string>
#include <vector>

#include "foundation/ole_date_time.h"

class CMailMessage {
 public:
  struct CRecipient {
    std::string address;
    std::string name;
  };

  // Recipient types: the To, Cc and Bcc lists.
  static constexpr int kTo = 0;
  static constexpr int kCc = 1;
  static constexpr int kBcc = 2;

  CMailMessage() = default;
  virtual ~CMailMessage() = default;
  CMailMessage(const CMailMessage&) = default;
  CMailMessage& operator=(const CMailMessage&) = default;

  // Empties From, Subject, the further text, Header, Body and the HTML body, sets Date to 0
  // (valid) and empties the recipient lists; Reply-To, X-Mailer, Encoding and Message-ID stay.
  virtual void Reset();
  // Header writer: From, Reply-To (when set), To, Cc (when any), Date, Subject and X-Mailer lines.
  virtual void FormatHeader();
  // Appends CR LF to Body unless it already ends with one.
  virtual void EndBody();
  virtual void EndHeader();
  virtual void ClearHeader();
  virtual void AddHeaderLine(const std::string& line);

  // Appends to the list of type; another type is ignored. Always true.
  bool AddRecipient(const std::string& address, const std::string& name = "", int type = kTo);
  // Splits list at ";": "name <address>" or a bare address per item; false at an item whose ">"
  // is missing or stands before its "<" (the items before it stay added).
  bool AddRecipients(const std::string& list, int type = kTo);
  int GetRecipientCount(int type) const;
  // False for an index outside the list (outputs untouched); another type gives true and empty
  // outputs.
  bool GetRecipient(std::string& address, std::string& name, int index, int type = kTo) const;

  // Fills From, To, Date, Subject (first Q-encoded word decoded), Encoding and Cc (into To) from
  // Header. False when From, To, Date or Subject is missing; what was found before stays set.
  bool ParseHeader();
  // Multipart bodies to Body and HTML body, dot lines unescaped, quoted-printable decoded.
  void ParseReceivedMessage();
  void ParseMultipart();

  std::string from;
  std::string replyTo;
  std::string subject;
  std::string extraText;  // kept for the type's shape: only Reset touches it
  std::string mailer = "Quillane Mail";
  std::string header;
  COleDateTime date;
  std::string encoding;
  std::string body;
  std::string htmlBody;
  std::string messageId;
  int charsPerLine = 76;
  std::vector<CRecipient> to;
  std::vector<CRecipient> cc;
  std::vector<CRecipient> bcc;

 private:
  std::vector<CRecipient>* list(int type);
  const std::vector<CRecipient>* list(int type) const;
};
