// The one mail type of the system: sender, recipients, subject, date, transfer encoding, the raw
// header of a received mail, the plain body and the HTML body. The SMTP receiver and the POP3
// client fill it; the received-mail parser turns a received body into its final form: a few
// header lines located by fixed texts, multipart bodies whose text/plain and text/html parts
// become the two bodies, quoted-printable and base64 bodies, and text in Windows-1252 whatever
// charset the mail declares (MimeCharsetConverter). The transports undo their dot-stuffing
// before the parser sees a body (RemoveDotStuffing).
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

  // Empties From, Subject, the further text, Header, the received Content-Type, Body and the HTML
  // body, sets Date to 0 (valid) and empties the recipient lists; Reply-To, X-Mailer, Encoding and
  // Message-ID stay.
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

  // Fills From, To, Date, Subject (encoded words decoded), Cc (into To), Encoding and the
  // received Content-Type from Header: every one that is there, the others stay empty. A line's
  // value runs on over its continuation lines. False when From, To, Date or Subject is missing.
  bool ParseHeader();
  // Multipart bodies to Body and HTML body; quoted-printable or base64 decoded and converted from
  // the declared charset, for the whole body or for each text part. A mail is multipart when its
  // received Content-Type says so; without one, when Header or the body's first line mentions
  // "multipart" (a preamble). Linear in the size of the mail.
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
  // The Content-Type value of a received mail (from Header, or kept by the SMTP receiver, which
  // keeps no header lines): multipart and its boundary, or the body's charset.
  std::string receivedContentType;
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
  bool isMultipart() const;
};

// Undoes the dot-stuffing of an SMTP or POP3 transfer: removes the leading dot of every line of
// text (lines end at CR LF) that begins with one.
void RemoveDotStuffing(std::string& text);
