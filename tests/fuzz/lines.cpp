// Line assembly of a byte-stream source: any bytes under any settings (end-of-message text,
// maximum length, control characters, escape filter, continuation lines, leading spaces,
// character set) give lines, and the line buffer stays bounded by the maximum message length.
// Input: flags, the maximum length byte, the end-of-message text up to the first NUL (at most
// eight bytes; empty means LF), then the bytes of the source.
#include <string>

#include "core/in_port.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN || size < 2) return 0;
  const uint8_t flags = data[0];
  core::LineAssembly settings;
  settings.MaxMessageLength = data[1] == 0 ? 250 : data[1];
  settings.MoreLineMessages = flags & 1;
  settings.FilterEscapes = flags & 2;
  settings.ReplaceControlChars = flags & 4;
  settings.CtrlReplaceChar = (flags & 8) ? '~' : '\x1B';
  settings.MultilineTimeout = (flags & 16) ? 0 : 1000;
  const std::string_view rest = fuzz::asText(data + 2, size - 2);
  const size_t nul = rest.find('\0');
  const std::string_view bytes = nul == std::string_view::npos ? rest : rest.substr(nul + 1);
  settings.EndOfMessage = std::string(nul == std::string_view::npos ? "" : rest.substr(0, std::min<size_t>(nul, 8)));
  settings.RemoveLeadingSpaces = flags & 32;
  settings.UsedCharset = (flags >> 6) % 3;

  core::CInPort source;
  source.Type = core::CInPort::kSerial;
  source.SetLineAssembly(settings);
  std::vector<std::string> lines;
  for (const char c : bytes) {
    source.ProcessChar(nullptr, lines, static_cast<uint8_t>(c));
    // A byte past the maximum hands the line on; a line break may add its CR LF before that.
    fuzz::check(source.lineBuffer().size() <= static_cast<size_t>(settings.MaxMessageLength) + 2,
                "the line buffer stays within the maximum length");
    if (c == '\f') source.FlushLine(lines);
  }
  source.FlushLine(lines);
  source.TakeHeldLines(lines);
  source.Close();
  return 0;
}
