// Content agents: each writes one MIME part of its content type (header, then the body in the
// part's transfer encoding, wrapped at the agent's line length). Registered once per process
// with the type manager of CMIMEMessage, which owns them; they keep no state that changes, so
// any thread may use them.
#pragma once

#include <string>

// Transfer encodings of a part.
enum MimeEncodingCode { k7Bit = 0, k8Bit = 1, kBinary = 2, kQuotedPrintable = 3, kBase64 = 4 };

// "7bit", "8bit", "binary", "quoted-printable", "base64"; "7bit" for an unknown code.
const char* GetMimeEncodingName(int code);

class CMIMEContentAgent {
 public:
  CMIMEContentAgent(int typeId, int lineLength = 72) : lineLength_(lineLength), typeId_(typeId) {}
  virtual ~CMIMEContentAgent() = default;

  // Appends the part (header and body) to output; false when the content cannot be read.
  virtual bool AppendPart(const std::string& content, const std::string& parameters, int encoding, bool flag,
                          std::string& output) = 0;
  virtual std::string GetContentType() const = 0;
  virtual std::string BuildPartHeader(const std::string& content, const std::string& parameters, int encoding,
                                      bool flag) const = 0;

  int GetTypeId() const { return typeId_; }
  int GetLineLength() const { return lineLength_; }

 protected:
  // Appends text in lines of at most the line length: a line ends at a CR LF within the length,
  // else behind the first blank from half the length on (for HTML first behind a "><"), else
  // hard at the length; a CR LF goes between lines unless output already ends with one.
  void AppendWrapped(const std::string& text, bool html, std::string& output) const;

 private:
  int lineLength_;
  int typeId_;
};

class CTextPlain : public CMIMEContentAgent {
 public:
  CTextPlain(int typeId, int lineLength = 72) : CMIMEContentAgent(typeId, lineLength) {}
  // Quoted-printable (3), base64 (4, wrapped), or wrapped as it is (7bit, 8bit, binary).
  bool AppendPart(const std::string& content, const std::string& parameters, int encoding, bool flag,
                  std::string& output) override;
  std::string GetContentType() const override { return "text/plain"; }
  std::string BuildPartHeader(const std::string& content, const std::string& parameters, int encoding,
                              bool flag) const override;
};

// The content is a file path; the part is the file, base64-encoded, as an attachment.
class CAppOctetStream : public CMIMEContentAgent {
 public:
  CAppOctetStream(int typeId, int lineLength = 72) : CMIMEContentAgent(typeId, lineLength) {}
  bool AppendPart(const std::string& content, const std::string& parameters, int encoding, bool flag,
                  std::string& output) override;
  std::string GetContentType() const override { return "application/octet-stream"; }
  // With flag, the Content-Type line names the file ("; file=name.ext").
  std::string BuildPartHeader(const std::string& content, const std::string& parameters, int encoding,
                              bool flag) const override;
  // The file in blocks of 54 bytes, each one base64 line; then one more CR LF. False when the
  // path is empty or the file cannot be opened.
  virtual bool AppendBase64Body(const std::string& path, std::string& output) const;
};

class CTextHTML : public CMIMEContentAgent {
 public:
  CTextHTML(int typeId, int lineLength = 72) : CMIMEContentAgent(typeId, lineLength) {}
  bool AppendPart(const std::string& content, const std::string& parameters, int encoding, bool flag,
                  std::string& output) override;
  std::string GetContentType() const override { return "text/HTML"; }
  std::string BuildPartHeader(const std::string& content, const std::string& parameters, int encoding,
                              bool flag) const override;
};
