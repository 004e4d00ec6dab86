#include "core/kestrova_doc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "foundation/profile.h"
#include "foundation/text_utils.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace core {
namespace {

constexpr char kSettings[] = "Settings";
constexpr char kMailServer[] = "MailServer";
constexpr char kMessage[] = "Message";
constexpr char kInSource[] = "InSource";
constexpr char kOutDest[] = "OutDest";

constexpr int32_t kActivationFailureColor = 0x0000FF;  // red
constexpr uint32_t kStringSourceFailed = 33;       // Could not open message source "%s"
constexpr uint32_t kStringDestinationFailed = 34;  // Could not open message destination "%s"

// A second copy replaces the configuration file only when it is more than this much newer.
constexpr int64_t kSecondCopyLeadNs = 2'000'000'000;

// The file's modification time in nanoseconds since 1970; 0 when it does not exist.
int64_t fileTime(const std::string& path) { return FileStamp::of(path).time; }

std::string readText(const CSection& section, const char* key, const char* def = "") {
  std::string value;
  section.GetString(key, value, def);
  return value;
}

// Most numbers are read as plain decimal numbers, as the platform's profile functions read them.
int readInt(const CSection& section, const char* key, int def) { return section.GetInt(key, nullptr, def); }

// The keys read with C number rules: "0x10" is 16, "010" is 8.
int32_t readLong(const CSection& section, const char* key, int32_t def) {
  int32_t value = def;
  section.GetLong(key, &value, def);
  return value;
}

// The value of the first hexadecimal digits (at most two) of text; 0 when there are none.
uint8_t hexByte(std::string_view text) {
  uint8_t value = 0;
  for (size_t i = 0; i < text.size() && i < 2; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    value = static_cast<uint8_t>(value * 16 + digit);
  }
  return value;
}

// Every from (two characters) replaced by the character to, left to right.
void replaceAll(std::string& text, std::string_view from, char to) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size() - 1;
    } else {
      out += text[i];
    }
  }
  text = std::move(out);
}

}  // namespace

FileStamp FileStamp::of(const std::string& path) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return {};
  return {static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
          static_cast<uint64_t>(status.st_ino), static_cast<int64_t>(status.st_size)};
}

// ---- Files ------------------------------------------------------------------------------------

ConfigFiles LocateConfigFiles(const std::string& instanceName) {
  const char* overridden = std::getenv("KESTROVA_BOOTSTRAP");
  if (overridden != nullptr && *overridden != '\0') return LocateConfigFiles(overridden, instanceName);
  return LocateConfigFiles(RemoveFileExtension(platform::programPath()) + ".cfg", instanceName);
}

ConfigFiles LocateConfigFiles(const std::string& bootstrap, const std::string& instanceName) {
  CProfile profile(bootstrap.c_str());
  const CSection settings(&profile, kSettings);
  const std::string cfgPath = readText(settings, "CfgPath", GetDirectoryFromPath(bootstrap).c_str());
  const std::string cfgPath2 = readText(settings, "CfgPath2");
  ConfigFiles files;
  files.bootstrap = bootstrap;
  files.configFile = CombinePath(cfgPath, GetFileTitleFromPath(bootstrap) + instanceName + ".cfg");
  if (!cfgPath2.empty()) files.secondCopy = CombinePath(cfgPath2, GetFileNameFromPath(bootstrap));
  return files;
}

// ---- Construction -----------------------------------------------------------------------------

void CKestrovaDoc::MirrorClose::operator()(std::FILE* file) const {
  if (file != stdout) std::fclose(file);
}

CKestrovaDoc::CKestrovaDoc(ConfigFiles files, UserPrompt& prompt)
    : CStreamDoc(kLogLines, kDefaultColumns), files_(std::move(files)), prompt_(prompt) {
  const char* mirror = std::getenv("KESTROVA_LOG_MIRROR");
  if (mirror != nullptr && *mirror != '\0') {
    if (std::strcmp(mirror, "-") == 0) mirror_.reset(stdout);
    else mirror_.reset(std::fopen(mirror, "a"));
  }
}

CKestrovaDoc::~CKestrovaDoc() {
  // Nothing a source has packed may be lost when the program ends.
  DeleteContents();
}

platform::HRESULT CKestrovaDoc::CreatePagingServer(std::unique_ptr<ISorvane>& sorvane) {
  if (pagingFactory_) return pagingFactory_(sorvane);
  return DispatchDocument::CreatePagingServer(sorvane);
}

void CKestrovaDoc::OnLineComplete() {
  if (!mirror_) return;
  const int completed = (GetCurrentLine() + GetLineCount() - 1) % GetLineCount();
  std::fprintf(mirror_.get(), "%08X\t%s\n", static_cast<uint32_t>(GetLineAttribute(completed)),
               platform::cp1252ToUtf8(GetLineText(completed)).c_str());
  std::fflush(mirror_.get());
}

void CKestrovaDoc::writeLogLine(int32_t color, const std::string& text) {
  SetLineAttribute(color);
  AppendText(text);
  AppendText("\n");
}

std::string CKestrovaDoc::tableText(uint32_t id, const std::string& argument) const {
  std::string text = LoadString(id);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

// ---- Reading ----------------------------------------------------------------------------------

void CKestrovaDoc::handOnHeldTexts() {
  // A frame was acknowledged and a joined line taken from the port: nobody sends them again.
  std::vector<std::string> lines;
  for (auto& source : sources_) {
    lines.clear();
    source->TakeHeldLines(lines);
    for (std::string& line : lines) dispatchSourceLine(*source, line);
    SendPendingPacket(*source);
  }
}

void CKestrovaDoc::DeleteContents() {
  if (active_) Deactivate();
  handOnHeldTexts();
}

bool CKestrovaDoc::OnNewDocument() {
  DeleteContents();
  ResetBuffer(kLogColumns);
  SetLineAttribute(0);
  CProfile profile(files_.configFile.c_str());
  readSettings(profile);
  readMessages(profile);
  readSources(profile);
  readOutputs(profile);
  RememberConfigTime();
  return true;
}

void CKestrovaDoc::readSettings(CProfile& profile) {
  const CSection section(&profile, kSettings);
  KestrovaSettings& s = settings_;
  const KestrovaSettings defaults;
  s.AutoActivate = readInt(section, "AutoActivate", defaults.AutoActivate);
  s.UsedCharset = readInt(section, "UsedCharset", defaults.UsedCharset);
  s.EndOfMessage = readText(section, "EndOfMessage", defaults.EndOfMessage.c_str());
  const std::string replace = readText(section, "CtrlReplaceChar");
  s.CtrlReplaceChar = replace.empty() ? defaults.CtrlReplaceChar : replace[0];
  s.MoreLineMessages = readInt(section, "MoreLineMessages", defaults.MoreLineMessages);
  s.FilterEscapes = readInt(section, "FilterEscapes", defaults.FilterEscapes);
  s.RemoveLeadingSpaces = readInt(section, "RemoveLeadingSpaces", defaults.RemoveLeadingSpaces);
  s.MultilineTimeout = readLong(section, "MultilineTimeout", defaults.MultilineTimeout);
  s.ShowInMessages = readInt(section, "ShowInMessages", 1) != 0;
  s.ShowSentMessages = readInt(section, "ShowSentMessages", 1) != 0;
  s.UseLineTimeout = readInt(section, "UseLineTimeout", defaults.UseLineTimeout);
  s.LineTimeout = readLong(section, "LineTimeout", defaults.LineTimeout);
  s.MaxMessageLength = readLong(section, "MaxMessageLength", defaults.MaxMessageLength);
  s.MaxPackedLength = readLong(section, "MaxPackedLength", defaults.MaxPackedLength);
  s.ReplaceControlChars = readInt(section, "ReplaceControlChars", defaults.ReplaceControlChars);

  const CSection mail(&profile, kMailServer);
  s.UseSubject = readInt(mail, "UseSubject", defaults.UseSubject);
  s.UseBody = readInt(mail, "UseBody", defaults.UseBody);
  s.PackBody = readInt(mail, "PackBody", defaults.PackBody);
  s.IncMailFrom = readInt(mail, "IncMailFrom", defaults.IncMailFrom);
  s.IncMailTo = readInt(mail, "IncMailTo", defaults.IncMailTo);
}

void CKestrovaDoc::readMessages(CProfile& profile) {
  messages_.clear();
  for (int n = 1;; ++n) {
    const CSection section(&profile, kMessage, n);
    CMessage message;
    message.Name = readText(section, "Name");
    message.LeftTrigger = readText(section, "LeftTrigger");
    if (message.Name.empty() && message.LeftTrigger.empty()) break;
    message.Receiver = readText(section, "Receiver");
    message.Text = readText(section, "Text");
    for (int i = 0; i < CMessage::kMidTriggers; ++i)
      message.MidTrigger[static_cast<size_t>(i)] = readText(section, ("MidTrigger" + std::to_string(i + 1)).c_str());
    message.CaseSensitive = readInt(section, "CaseSensitive", 1) != 0;
    message.ContinueChecking = readInt(section, "ContinueChecking", 0) != 0;
    message.PackMessages = readInt(section, "PackMessages", 0) != 0;
    message.Active = readInt(section, "Active", 1) != 0;
    message.CompileTriggers();
    messages_.push_back(std::move(message));
  }
}

void CKestrovaDoc::readSources(CProfile& profile) {
  sources_.clear();
  for (int n = 1;; ++n) {
    const CSection section(&profile, kInSource, n);
    const int type = readInt(section, "Source", 0);
    if (type == 0) break;
    if (type < 1 || type > 6) continue;  // a type this program does not know: skipped
    auto source = std::make_unique<CInPort>();
    source->Type = type;
    source->Name = readText(section, "Name");
    source->File = readText(section, "File");
    source->MailServer = readText(section, "MailServer");
    source->MailUser = readText(section, "MailUser");
    source->MailPassword = readText(section, "MailPassword");
    source->RemoveFile = readInt(section, "RemoveFile", 0) != 0;
    source->SocketPort = readLong(section, "SocketPort", 2000);
    source->MailFields = readInt(section, "MailFields", 1);
    source->Port = readInt(section, "Port", 0);
    source->Baud = readLong(section, "Baud", 9600);
    source->DataBit = readInt(section, "DataBit", 8);
    source->Parity = readInt(section, "Parity", 0);
    source->StopBit = readInt(section, "StopBit", 1);
    source->Mode = readInt(section, "Mode", 1);
    source->Protocol = readInt(section, "Protocol", 0);
    source->OutId = readInt(section, "OutId", 0);
    source->SetEnvironment(&variables_, &prompt_);
    sources_.push_back(std::move(source));
  }
}

void CKestrovaDoc::readOutputs(CProfile& profile) {
  outputs_.clear();
  for (int n = 1;; ++n) {
    const CSection section(&profile, kOutDest, n);
    const int id = readInt(section, "Id", 0);
    if (id == 0) break;
    auto output = std::make_unique<COutPort>();
    output->Id = id;
    output->Dest = readInt(section, "Dest", 1);
    output->Name = readText(section, "Name");
    output->File = readText(section, "File");
    output->Port = readInt(section, "Port", 9);
    output->Baud = readLong(section, "Baud", 9600);
    output->DataBit = readInt(section, "DataBit", 8);
    output->Parity = readInt(section, "Parity", 0);
    output->StopBit = readInt(section, "StopBit", 1);
    output->Mode = readInt(section, "Mode", 1);
    output->FileMode = readInt(section, "FileMode", 1);
    output->SetEnvironment(&variables_, &prompt_);
    outputs_.push_back(std::move(output));
  }
}

// ---- Writing ----------------------------------------------------------------------------------

bool CKestrovaDoc::WriteMessages() {
  CProfile profile(files_.configFile.c_str());
  bool ok = true;
  int n = 1;
  for (const CMessage& message : messages_) {
    CSection section(&profile, kMessage, n++);
    ok &= section.WriteString("Name", message.Name.c_str(), nullptr);
    ok &= section.WriteString("Receiver", message.Receiver.c_str(), "");
    ok &= section.WriteString("Text", message.Text.c_str(), "");
    ok &= section.WriteString("LeftTrigger", message.LeftTrigger.c_str(), "");
    for (int i = 0; i < CMessage::kMidTriggers; ++i)
      ok &= section.WriteString(("MidTrigger" + std::to_string(i + 1)).c_str(),
                                message.MidTrigger[static_cast<size_t>(i)].c_str(), "");
    ok &= section.WriteInt("CaseSensitive", message.CaseSensitive, 1);
    ok &= section.WriteInt("ContinueChecking", message.ContinueChecking, 0);
    ok &= section.WriteInt("PackMessages", message.PackMessages, 0);
    ok &= section.WriteInt("Active", message.Active, 1);
  }
  // Messages that were stored beyond the new count go, up to the first gap.
  for (;; ++n) {
    CSection section(&profile, kMessage, n);
    if (readText(section, "Name").empty() && readText(section, "LeftTrigger").empty()) break;
    ok &= section.Delete();
  }
  RememberConfigTime();
  return ok;
}

bool CKestrovaDoc::WriteSources() {
  CProfile profile(files_.configFile.c_str());
  bool ok = true;
  for (int n = 1;; ++n) {
    CSection section(&profile, kInSource, n);
    if (readInt(section, "Source", 0) == 0) break;
    ok &= section.Delete();
  }
  int n = 1;
  for (const auto& source : sources_) {
    CSection section(&profile, kInSource, n++);
    ok &= section.WriteString("Name", source->Name.c_str(), nullptr);
    ok &= section.WriteInt("Source", source->Type);
    ok &= section.WriteString("File", source->File.c_str(), nullptr);
    ok &= section.WriteInt("RemoveFile", source->RemoveFile);
    ok &= section.WriteInt("SocketPort", source->SocketPort);
    ok &= section.WriteString("MailServer", source->MailServer.c_str(), nullptr);
    ok &= section.WriteString("MailUser", source->MailUser.c_str(), nullptr);
    ok &= section.WriteString("MailPassword", source->MailPassword.c_str(), nullptr);
    ok &= section.WriteInt("MailFields", source->MailFields);
    ok &= section.WriteInt("Port", source->Port);
    ok &= section.WriteInt("Baud", source->Baud);
    ok &= section.WriteInt("DataBit", source->DataBit);
    ok &= section.WriteInt("Parity", source->Parity);
    ok &= section.WriteInt("StopBit", source->StopBit);
    ok &= section.WriteInt("Mode", source->Mode);
    ok &= section.WriteInt("Protocol", source->Protocol);
    ok &= section.WriteInt("OutId", source->OutId);
  }
  RememberConfigTime();
  return ok;
}

bool CKestrovaDoc::WriteOutputs() {
  CProfile profile(files_.configFile.c_str());
  bool ok = true;
  for (int n = 1;; ++n) {
    CSection section(&profile, kOutDest, n);
    if (readInt(section, "Id", 0) == 0) break;
    ok &= section.Delete();
  }
  int n = 1;
  for (const auto& output : outputs_) {
    CSection section(&profile, kOutDest, n++);
    ok &= section.WriteString("Name", output->Name.c_str(), nullptr);
    ok &= section.WriteInt("Id", output->Id);
    ok &= section.WriteInt("Dest", output->Dest);
    ok &= section.WriteString("File", output->File.c_str(), nullptr);
    ok &= section.WriteInt("Port", output->Port);
    ok &= section.WriteInt("Baud", output->Baud);
    ok &= section.WriteInt("DataBit", output->DataBit);
    ok &= section.WriteInt("Parity", output->Parity);
    ok &= section.WriteInt("StopBit", output->StopBit);
    ok &= section.WriteInt("Mode", output->Mode);
    ok &= section.WriteInt("FileMode", output->FileMode);
  }
  RememberConfigTime();
  return ok;
}

bool CKestrovaDoc::WriteSettings() {
  CProfile profile(files_.configFile.c_str());
  CSection section(&profile, kSettings);
  const KestrovaSettings& s = settings_;
  const KestrovaSettings defaults;
  bool ok = true;
  ok &= section.WriteInt("AutoActivate", s.AutoActivate, defaults.AutoActivate);
  ok &= section.WriteInt("UsedCharset", s.UsedCharset, defaults.UsedCharset);
  ok &= section.WriteInt("MoreLineMessages", s.MoreLineMessages, defaults.MoreLineMessages);
  ok &= section.WriteInt("MultilineTimeout", s.MultilineTimeout, defaults.MultilineTimeout);
  ok &= section.WriteInt("FilterEscapes", s.FilterEscapes, defaults.FilterEscapes);
  ok &= section.WriteInt("RemoveLeadingSpaces", s.RemoveLeadingSpaces, defaults.RemoveLeadingSpaces);
  ok &= section.WriteInt("ShowInMessages", s.ShowInMessages, 1);
  ok &= section.WriteInt("ShowSentMessages", s.ShowSentMessages, 1);
  ok &= section.WriteInt("UseLineTimeout", s.UseLineTimeout, defaults.UseLineTimeout);
  ok &= section.WriteInt("LineTimeout", s.LineTimeout, defaults.LineTimeout);
  ok &= section.WriteString("EndOfMessage", s.EndOfMessage.c_str(), defaults.EndOfMessage.c_str());
  ok &= section.WriteInt("MaxMessageLength", s.MaxMessageLength, defaults.MaxMessageLength);
  ok &= section.WriteInt("MaxPackedLength", s.MaxPackedLength, defaults.MaxPackedLength);
  ok &= section.WriteInt("ReplaceControlChars", s.ReplaceControlChars, defaults.ReplaceControlChars);
  RememberConfigTime();
  return ok;
}

bool CKestrovaDoc::WriteMailSettings() {
  CProfile profile(files_.configFile.c_str());
  CSection section(&profile, kMailServer);
  const KestrovaSettings& s = settings_;
  bool ok = true;
  ok &= section.WriteInt("UseSubject", s.UseSubject);
  ok &= section.WriteInt("UseBody", s.UseBody);
  ok &= section.WriteInt("PackBody", s.PackBody);
  ok &= section.WriteInt("IncMailFrom", s.IncMailFrom);
  ok &= section.WriteInt("IncMailTo", s.IncMailTo);
  RememberConfigTime();
  return ok;
}

void CKestrovaDoc::ReplaceSources(CInPortArray sources) {
  const bool wasActive = active_;
  DeleteContents();
  sources_ = std::move(sources);
  for (auto& source : sources_) source->SetEnvironment(&variables_, &prompt_);
  WriteSources();
  if (wasActive) Activate();
}

void CKestrovaDoc::ReplaceOutputs(COutPortArray outputs) {
  const bool wasActive = active_;
  if (active_) Deactivate();
  outputs_ = std::move(outputs);
  for (auto& output : outputs_) output->SetEnvironment(&variables_, &prompt_);
  WriteOutputs();
  if (wasActive) Activate();
}

void CKestrovaDoc::ReplaceMessages(CMessageArray messages) {
  messages_ = std::move(messages);
  for (CMessage& message : messages_) message.CompileTriggers();
  WriteMessages();
}

// ---- Activation -------------------------------------------------------------------------------

std::string CKestrovaDoc::DecodeEndOfMessage(std::string_view text) {
  std::string decoded(text);
  replaceAll(decoded, "\\r", '\r');
  replaceAll(decoded, "\\n", '\n');
  replaceAll(decoded, "\\t", '\t');
  replaceAll(decoded, "\\f", '\f');
  replaceAll(decoded, "\\\\", '\\');
  for (size_t at = decoded.find("\\x"); at != std::string::npos && decoded.size() - at >= 4;
       at = decoded.find("\\x", at + 1)) {
    const char byte = static_cast<char>(hexByte(std::string_view(decoded).substr(at + 2, 2)));
    decoded.replace(at, 4, 1, byte);
  }
  return decoded;
}

bool CKestrovaDoc::Activate() {
  if (active_) return true;
  ResetBuffer(0);
  SetLineAttribute(0);
  if (!openSources() || !openOutputs()) return false;
  // The SMTP server that feeds the mail queue starts here once mail sources are polled.
  CheckPagingServer(pagingServer());
  active_ = true;
  return true;
}

bool CKestrovaDoc::openSources() {
  LineAssembly assembly;
  assembly.EndOfMessage = DecodeEndOfMessage(settings_.EndOfMessage);
  assembly.CtrlReplaceChar = settings_.CtrlReplaceChar;
  assembly.MoreLineMessages = settings_.MoreLineMessages != 0;
  assembly.FilterEscapes = settings_.FilterEscapes != 0;
  // A negative time-out in the file would wait for weeks; it counts as none.
  assembly.MultilineTimeout = static_cast<uint32_t>(std::max<int32_t>(settings_.MultilineTimeout, 0));
  assembly.LineTimeout =
      settings_.UseLineTimeout != 0 ? static_cast<uint32_t>(std::max<int32_t>(settings_.LineTimeout, 0)) : 0;
  assembly.MaxMessageLength = settings_.MaxMessageLength;
  assembly.ReplaceControlChars = settings_.ReplaceControlChars != 0;
  for (auto& source : sources_) {
    source->SetLineAssembly(assembly);
    if (!source->OpenSource()) {
      failActivation(tableText(kStringSourceFailed, source->DescribeSource(false)));
      return false;
    }
  }
  return true;
}

bool CKestrovaDoc::openOutputs() {
  for (auto& output : outputs_) {
    if (output->HasFileExpression()) continue;  // opened at its first write, under its name then
    if (!output->OpenOutput()) {
      failActivation(tableText(kStringDestinationFailed, output->DescribeOutput(false)));
      return false;
    }
    if (output->FileMode != 0) output->Close();
  }
  return true;
}

void CKestrovaDoc::failActivation(const std::string& text) {
  writeLogLine(kActivationFailureColor, text);
  ClearAutoActivate();
  Deactivate();
}

void CKestrovaDoc::Deactivate() {
  for (auto& source : sources_) source->Close();
  for (auto& output : outputs_) output->Close();
  active_ = false;
}

void CKestrovaDoc::ClearAutoActivate() {
  settings_.AutoActivate = 0;
  CProfile profile(files_.configFile.c_str());
  CSection(&profile, kSettings).WriteInt("AutoActivate", 0);
}

// ---- Watching the file ------------------------------------------------------------------------

void CKestrovaDoc::RememberConfigTime() { configStamp_ = FileStamp::of(files_.configFile); }

bool CKestrovaDoc::ConfigChanged() {
  if (!files_.secondCopy.empty()) {
    const int64_t copy = fileTime(files_.secondCopy);
    if (copy != 0 && copy - fileTime(files_.configFile) > kSecondCopyLeadNs) {
      // Through a temporary file and a rename, so that no reader ever sees half a file.
      const std::string temporary = files_.configFile + ".copy~";
      std::error_code ignored;
      if (CopyFileWithStatus(files_.secondCopy, temporary))
        std::filesystem::rename(temporary, files_.configFile, ignored);
      std::filesystem::remove(temporary, ignored);
    }
  }
  // A file that is gone (moved away, or between another program's delete and write) changes
  // nothing: reading it now would drop every message and source of a running gateway.
  const FileStamp current = FileStamp::of(files_.configFile);
  return current.time != 0 && current != configStamp_;
}

void CKestrovaDoc::ReloadIfChanged() {
  if (!ConfigChanged()) return;
  const bool wasActive = active_;
  OnNewDocument();
  if (wasActive) Activate();
}

// ---- Polls ------------------------------------------------------------------------------------

void CKestrovaDoc::OnIsdnCall(std::string_view text) {
  if (!active_) return;
  isdnSource_.Name = "ISDN";
  isdnSource_.Type = CInPort::kIsdn;
  DispatchLine(isdnSource_, text);
  SendPendingPacket(isdnSource_);
}

void CKestrovaDoc::PollSources() {
  std::vector<std::string> lines;
  for (size_t i = 0; i < sources_.size() && active_; ++i) {
    CInPort& source = *sources_[i];
    lines.clear();
    source.ReadSourceLines(lines, outputs_);
    for (std::string& line : lines) {
      if (!active_) break;
      dispatchSourceLine(source, line);
    }
    SendExpiredPacket(source);
  }
}

void CKestrovaDoc::dispatchSourceLine(CInPort& source, std::string& line) {
  if (settings_.RemoveLeadingSpaces) TrimLeftSpaces(line);
  // Lines of mailboxes keep their bytes: the character-set option is for ports and files.
  if (source.Type != CInPort::kMailbox) line = CInPort::ConvertCharset(line, settings_.UsedCharset);
  DispatchCountedLine(source, line);
}

bool CKestrovaDoc::PollProtocolPorts() { return active_ && sources_.PollProtocolPorts(outputs_); }

}  // namespace core
