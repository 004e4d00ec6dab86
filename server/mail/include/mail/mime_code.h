// MIME transfer coders: base64 and quoted-printable (RFC 2045), and the decoding of RFC 2047
// encoded words in header values. Text is Windows-1252 bytes in std::string; the coders keep
// bytes as they are, while a decoded header word is converted from the charset it names.
//
// Coders keep no state beyond their settings; each object belongs to the thread that uses it.
#pragma once

#include <iosfwd>
#include <string>

class CMIMECode {
 public:
  virtual ~CMIMECode() = default;
  // Decodes length bytes of text (-1: up to its NUL) into output (replaced); returns the number
  // of bytes written, 0 when the text cannot be decoded.
  virtual int Decode(const char* text, std::string& output, int length = -1) = 0;
  // Encodes length bytes (-1: up to the NUL).
  virtual std::string Encode(const char* bytes, int length = -1) = 0;
};

// The published base64 alphabet with "=" padding.
class CBase64 : public CMIMECode {
 public:
  // "=" is ignored; a character outside the alphabet (also a line end) makes the result 0 with
  // output empty.
  int Decode(const char* text, std::string& output, int length = -1) override;
  // One line without breaks, padded to a multiple of 4 characters.
  std::string Encode(const char* bytes, int length = -1) override;
};

class CQuotedPrintable : public CMIMECode {
 public:
  CQuotedPrintable() = default;
  // skip: a sequence that the decoder passes over wherever it begins.
  explicit CQuotedPrintable(std::string skip) : skip_(std::move(skip)) {}

  // "_" becomes a blank (in bodies too), "=" CR LF is a soft line break, "=" and two characters
  // one byte (hex digits of either case; other characters count their code minus 48, unchecked);
  // an "=" among the last two characters is dropped.
  int Decode(const char* text, std::string& output, int length = -1) override;
  // Text encoding: bytes with the high bit, ?=!"#$@[]\^`{|}~ and a blank or tab at a line end
  // become "=XX"; a soft break "=" CR LF keeps lines at 75 characters; ends with CR LF.
  std::string Encode(const char* bytes, int length = -1) override;

  virtual void DecodeStream(std::istream& in, std::ostream& out);
  virtual void DecodeText(std::string& text);
  // Stream encoding: 32..126 except "=", tab, CR and LF pass; a line of a single "." becomes
  // "=2E", a blank or tab before CR LF "=20" or "=09"; soft breaks keep lines at 75 characters;
  // ends with CR LF when anything was written.
  virtual void EncodeStream(std::istream& in, std::ostream& out);
  // An ISO-8859-1 Q-encoded word ("=?iso-8859-1?Q?...?="), folded onto continuation lines once
  // the output nears 950 characters and every 75 further.
  virtual std::string EncodeHeaderWord(const char* text, int length = -1);

  const std::string& GetSkipText() const { return skip_; }
  void SetSkipText(std::string skip) { skip_ = std::move(skip); }

 private:
  std::string skip_;
};

// Whether a header value needs EncodeHeaderWord: it holds "=" or a character other than "_",
// letters and digits.
bool NeedsHeaderWordEncoding(const std::string& text);

// Decodes every encoded word of text in place ("=?charset?Q?...?=" or "?B?", either case) and
// converts its bytes from the charset it names to Windows-1252 (MimeCharsetConverter); blanks
// and line breaks between two encoded words are dropped, other text stays as it is. A word whose
// base64 is broken stays as it stands. False when the text has 7 characters or fewer or no word
// was decoded.
bool DecodeHeaderWord(std::string& text);

// Removes double quotes (a backslash inside quotes escapes the next character) and decodes every
// word whose encoding letter is a lower-case "q", pass after pass until nothing changes.
void DecodeHeaderWords(std::string& text);

// Decodes text in place by its transfer encoding: exactly "quoted-printable", or "base64" in any
// case (line breaks and blanks passed over; text that is not base64 is kept as it came). True
// when it decoded; other encodings leave text as it is.
bool DecodeTextWithEncoding(std::string& text, const std::string& encoding);
