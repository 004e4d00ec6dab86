// Received mail: any header and body as an SMTP receiver or a POP3 client collects them go
// through the header parser and the received-mail parser (multipart bodies, dot lines,
// quoted-printable), and the MIME coders and header-word decoders take any text.
// Input: the header, an empty line (CR LF CR LF), then the body; without one, all is body.
#include <string>

#include "fuzz_input.h"
#include "mail/mail_message.h"
#include "mail/mime_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN) return 0;
  const std::string text(fuzz::asText(data, size));
  const size_t split = text.find("\r\n\r\n");

  CMailMessage mail;
  if (split != std::string::npos) {
    mail.header = text.substr(0, split + 2);
    mail.body = text.substr(split + 4);
  } else {
    mail.body = text;
  }
  mail.ParseHeader();
  mail.ParseReceivedMessage();
  for (int type : {CMailMessage::kTo, CMailMessage::kCc}) {
    std::string address, name;
    for (int i = 0; i < mail.GetRecipientCount(type); ++i)
      fuzz::check(mail.GetRecipient(address, name, i, type), "every counted recipient is there");
  }

  // The coders and decoders on the raw text.
  std::string out;
  CBase64 base64;
  const int decoded = base64.Decode(text.c_str(), out, static_cast<int>(text.size()));
  fuzz::check(decoded == static_cast<int>(out.size()), "base64 says how many bytes it wrote");
  std::string again;
  base64.Decode(base64.Encode(text.data(), static_cast<int>(text.size())).c_str(), again);
  fuzz::check(again == text, "base64 decodes what it encoded");
  CQuotedPrintable quoted("\r\n.");
  quoted.Decode(text.c_str(), out, static_cast<int>(text.size()));
  quoted.Encode(text.c_str(), static_cast<int>(text.size()));
  quoted.EncodeHeaderWord(text.c_str(), static_cast<int>(text.size()));
  std::string word = text;
  DecodeHeaderWord(word);
  std::string words = text;
  DecodeHeaderWords(words);
  std::string body = text;
  DecodeTextWithEncoding(body, "quoted-printable");
  CMailMessage recipients;
  recipients.AddRecipients(text, CMailMessage::kTo);
  return 0;
}
