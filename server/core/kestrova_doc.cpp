#include "core/kestrova_doc.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "commlib/timer.h"
#include "commlib/timer_token.h"
#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "foundation/profile.h"
#include "foundation/text_utils.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "config_tables.h"
#include "hex_digits.h"
#include "core/kestrova_smtp.h"
#include "core/string_ids.h"
#include "core/table_text.h"

namespace core {
namespace {

using config::kMailFields;
using config::kMessageFields;
using config::kOutputFields;
using config::kSettingsFields;
using config::kSourceFields;

constexpr char kSettings[] = "Settings";
constexpr char kMailServer[] = "MailServer";
constexpr char kMessage[] = "Message";
constexpr char kInSource[] = "InSource";
constexpr char kOutDest[] = "OutDest";

constexpr int32_t kActivationFailureColor = 0x0000FF;  // red
constexpr int32_t kPlainColor = 0;


// A second copy replaces the configuration file only when it is more than this many whole
// seconds newer: file times count in seconds here, so 2.9 s after 10.0 s is 2 s, not more.
constexpr int64_t kSecondCopyLeadSeconds = 2;

// The file's modification time in whole seconds since 1970; 0 when it does not exist.
int64_t fileSeconds(const std::string& path) {
  return platform::FileStamp::of(path).modifiedNs() / 1'000'000'000;
}

std::string readText(const CSection& section, const char* key, const char* def = "") {
  std::string value;
  section.GetString(key, value, def);
  return value;
}

std::string sectionName(const char* prefix, int n) { return prefix + std::to_string(n); }

// Whether two states of a list's section hold the same record: the same name, and for messages
// the same filter (a message may have no name).
bool sameRecord(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& now) {
  for (const char* key : {"Name", "LeftTrigger"}) {
    const auto a = before.find(key);
    const auto b = now.find(key);
    if ((a == before.end()) != (b == now.end()) || (a != before.end() && a->second != b->second)) return false;
  }
  return true;
}

// Whether the file holds the section now, with a key at least.
bool sectionExists(const CSection& section) {
  std::vector<std::string> keys;
  return section.GetKeyNames(keys) > 0;
}

// Most numbers are read as plain decimal numbers, as the platform's profile functions read them.
int readInt(const CSection& section, const char* key, int def) { return section.GetInt(key, nullptr, def); }

// The value of the first hexadecimal digits (at most two) of text; 0 when there are none.
uint8_t hexByte(std::string_view text) {
  uint8_t value = 0;
  for (size_t i = 0; i < text.size() && i < 2 && platform::hexDigitValue(text[i]) >= 0; ++i)
    value = static_cast<uint8_t>(value * 16 + platform::hexDigitValue(text[i]));
  return value;
}

}  // namespace

// ---- Files ------------------------------------------------------------------------------------

ConfigFiles LocateConfigFiles(const std::string& instanceName) {
  const char* overridden = std::getenv("KESTROVA_BOOTSTRAP");
  if (overridden != nullptr && *overridden != '\0') return LocateConfigFiles(overridden, instanceName);
  return LocateConfigFiles(RemoveFileExtension(platform::programPath()) + ".cfg", instanceName);
}

ConfigFiles LocateConfigFiles(const std::string& bootstrap, const std::string& instanceName) {
  CProfile profile(bootstrap.c_str());
  const CSection settings(&profile, kSettings);
  const std::string cfgPath = readText(settings, config::kCfgPathKey, GetDirectoryFromPath(bootstrap).c_str());
  const std::string cfgPath2 = readText(settings, config::kCfgPath2Key);
  ConfigFiles files;
  files.bootstrap = bootstrap;
  files.configFile = CombinePath(cfgPath, GetFileTitleFromPath(bootstrap) + instanceName + ".cfg");
  if (!cfgPath2.empty()) files.secondCopy = CombinePath(cfgPath2, GetFileNameFromPath(bootstrap));
  return files;
}

// ---- Construction -----------------------------------------------------------------------------

CKestrovaDoc::CKestrovaDoc(ConfigFiles files, UserPrompt& prompt)
    : CStreamDoc(kLogLines, kDefaultColumns), files_(std::move(files)), prompt_(prompt) {
  mailSource_.Name = "Mail";
  mailSource_.Type = CInPort::kMailbox;
}

class CKestrovaDoc::HandingOver {
 public:
  explicit HandingOver(CKestrovaDoc& document) : count_(document.handingOver_) { ++count_; }
  ~HandingOver() { --count_; }
  HandingOver(const HandingOver&) = delete;
  HandingOver& operator=(const HandingOver&) = delete;

 private:
  int& count_;
};

CKestrovaDoc::~CKestrovaDoc() {
  Shutdown();
  clearSources();
  forgetSource(mailSource_);
}

void CKestrovaDoc::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // Nothing a source has packed may be lost when the program ends; a paging server that does
  // not answer holds the end only so long.
  const HandingOver handingOver(*this);
  DeleteContents();
  if (!DrainPaging(kShutdownSendLimitMs)) GiveUpPaging();
}

platform::HRESULT CKestrovaDoc::CreatePagingServer(std::unique_ptr<ISorvane>& sorvane) {
  if (pagingFactory_) return pagingFactory_(sorvane);
  return DispatchDocument::CreatePagingServer(sorvane);
}

void CKestrovaDoc::OnLineComplete() {
  if (!mirror_.isEnabled()) return;
  const int completed = (GetCurrentLine() + GetLineCount() - 1) % GetLineCount();
  mirror_.write(static_cast<uint32_t>(GetLineAttribute(completed)), GetLineText(completed));
}

void CKestrovaDoc::writeLogLine(int32_t color, const std::string& text) {
  SetLineAttribute(color);
  AppendText(text);
  AppendText("\n");
}

// ---- Reading ----------------------------------------------------------------------------------

void CKestrovaDoc::handOnHeldTexts() {
  // A frame was acknowledged and a joined line taken from the port: nobody sends them again.
  std::vector<std::string> lines;
  for (auto& source : sources_) {
    lines.clear();
    source->TakeHeldLines(lines);
    for (std::string& line : lines) DispatchCountedLine(*source, line);
    SendPendingPacket(*source);
  }
  SendPendingPacket(mailSource_);
}

void CKestrovaDoc::DeleteContents() {
  const HandingOver handingOver(*this);
  if (active_) {
    // What reached the ports is dispatched before they close.
    stopProtocolReader();
    readSourcesDry();
    Deactivate();
  }
  handOnHeldTexts();
}

void CKestrovaDoc::readSourcesDry(CInPortArray& sources, COutPortArray& outputs) {
  std::vector<std::string> lines;
  // Mailbox sessions under way end together: the wait is the slowest one's, not their sum.
  for (auto& source : sources) source->AskMailboxToStop();
  for (auto& source : sources) {
    lines.clear();
    source->ReadDry(lines, outputs);
    for (std::string& line : lines) DispatchCountedLine(*source, line);
  }
}

bool CKestrovaDoc::OnNewDocument() {
  DeleteContents();
  ResetBuffer(kLogColumns);
  SetLineAttribute(0);
  readConfiguration();
  return true;
}

void CKestrovaDoc::readConfiguration() {
  // The stamp before the reading: a file replaced while it is read is read again at the next check.
  const platform::FileStamp stamp = platform::FileStamp::of(files_.configFile);
  // The expression texts kept so far belong to the configuration being replaced.
  variables_.ForgetCompiledExpressions();
  known_.clear();
  configState_ = InspectConfigFile(files_.configFile);
  CProfile profile(files_.configFile.c_str());
  readSettings(profile);
  autoActivateStoredOff_ =
      settings_.AutoActivate == 0 && !readText(CSection(&profile, kSettings), "AutoActivate").empty();
  readMessages(profile);
  readSources(profile);
  readOutputs(profile);
  configStamp_ = stamp;
}

void CKestrovaDoc::readSettings(CProfile& profile) {
  config::ReadFields(CSection(&profile, kSettings), settings_, kSettingsFields);
  config::ReadFields(CSection(&profile, kMailServer), settings_, kMailFields);
  known_[kSettings] = config::TextsOf(settings_, kSettingsFields);
  known_[kMailServer] = config::TextsOf(settings_, kMailFields);
}

void CKestrovaDoc::readMessages(CProfile& profile) {
  messages_.clear();
  for (int n = 1;; ++n) {
    CMessage message;
    config::ReadFields(CSection(&profile, kMessage, n), message, kMessageFields);
    if (message.Name.empty() && message.LeftTrigger.empty()) break;
    known_[sectionName(kMessage, n)] = config::TextsOf(message, kMessageFields);
    message.CompileTriggers();
    messages_.push_back(std::move(message));
  }
}

void CKestrovaDoc::clearSources() {
  for (auto& source : sources_) forgetSource(*source);
  sources_.clear();
}

void CKestrovaDoc::readSources(CProfile& profile) {
  clearSources();
  for (int n = 1;; ++n) {
    auto source = std::make_unique<CInPort>();
    config::ReadFields(CSection(&profile, kInSource, n), *source, kSourceFields);
    if (source->Type == 0) break;
    known_[sectionName(kInSource, n)] = config::TextsOf(*source, kSourceFields);
    if (source->Type < CInPort::kSerial || source->Type > CInPort::kMailbox) continue;  // a type this program does not know: skipped
    source->SetEnvironment(&variables_, &prompt_);
    sources_.push_back(std::move(source));
  }
}

void CKestrovaDoc::readOutputs(CProfile& profile) {
  outputs_.clear();
  for (int n = 1;; ++n) {
    auto output = std::make_unique<COutPort>();
    config::ReadFields(CSection(&profile, kOutDest, n), *output, kOutputFields);
    if (output->Id == 0) break;
    known_[sectionName(kOutDest, n)] = config::TextsOf(*output, kOutputFields);
    output->SetEnvironment(&variables_, &prompt_);
    outputs_.push_back(std::move(output));
  }
}

// ---- Writing ----------------------------------------------------------------------------------

// The sections of one write. A key the document's value of which is what it last read or wrote
// there is written with what the file holds now, so that another program's change to it stays;
// the values are remembered once the file has them.
class CKestrovaDoc::SectionWriter {
 public:
  explicit SectionWriter(CKestrovaDoc& document)
      : document_(document), profile_(document.files_.configFile.c_str()), known_(document.known_) {}

  // Writes section prefix + n (prefix alone for n 0); whole, when it replaces the section's keys
  // (those of a record of another kind with them).
  template <class Record, size_t N>
  void write(const char* prefix, int n, const Record& record, const std::array<config::Field<Record>, N>& fields,
             bool whole = false) {
    const std::string name = n > 0 ? sectionName(prefix, n) : prefix;
    CSection section(&profile_, name.c_str());
    // A section that another program removed is written as the document has it: a part of it
    // would read as another record, or end the list. So is a section that a list's record of
    // another name takes now (the messages dialog inserts, deletes and reorders): what the
    // file holds there belongs to another record.
    const config::FieldTexts* known = sectionExists(section) ? document_.knownSection(name) : nullptr;
    if (known != nullptr && n > 0 && !sameRecord(*known, config::TextsOf(record, fields))) known = nullptr;
    std::optional<Record> current;
    if (known != nullptr) config::ReadFields(section, current.emplace(), fields);
    if (whole) ok_ &= section.Delete();
    ok_ &= config::WriteFields(section, record, fields, current ? &*current : nullptr, known);
    known_[name] = config::TextsOf(record, fields);
  }
  void remove(const char* prefix, int n) {
    const std::string name = sectionName(prefix, n);
    ok_ &= CSection(&profile_, name.c_str()).Delete();
    known_.erase(name);
  }
  // Removes the sections from prefix + n on while their key is not 0: those stored beyond the
  // new count, up to the first gap.
  void removeWhileSet(const char* prefix, int n, const char* key) {
    for (; readInt(CSection(&profile_, prefix, n), key, 0) != 0; ++n) remove(prefix, n);
  }
  CProfile& profile() { return profile_; }

  // Runs write as an own write of the document; the values are remembered when all of it
  // reached the file.
  bool run(const std::function<void(SectionWriter&)>& write) {
    const bool ok = document_.WriteOwn([&] {
      write(*this);
      return ok_;
    });
    if (ok) document_.known_ = std::move(known_);
    return ok;
  }

 private:
  CKestrovaDoc& document_;
  CProfile profile_;
  std::map<std::string, config::FieldTexts> known_;  // as the file will hold them
  bool ok_ = true;
};

const config::FieldTexts* CKestrovaDoc::knownSection(const std::string& name) const {
  const auto it = known_.find(name);
  return it != known_.end() ? &it->second : nullptr;
}

bool CKestrovaDoc::WriteOwn(const std::function<bool()>& write) {
  platform::ProfileWriteBatch batch(files_.configFile);  // one replace of the file for all keys
  const bool held = write();
  return batch.commit(configStamp_) && held;
}

bool CKestrovaDoc::WriteMessages() {
  return SectionWriter(*this).run([this](SectionWriter& writer) {
    int n = 1;
    for (const CMessage& message : messages_) writer.write(kMessage, n++, message, kMessageFields);
    // Messages that were stored beyond the new count go, up to the first gap.
    for (;; ++n) {
      const CSection section(&writer.profile(), kMessage, n);
      if (readText(section, "Name").empty() && readText(section, "LeftTrigger").empty()) break;
      writer.remove(kMessage, n);
    }
  });
}

bool CKestrovaDoc::WriteSources() {
  return SectionWriter(*this).run([this](SectionWriter& writer) {
    int n = 1;
    for (const auto& source : sources_) writer.write(kInSource, n++, *source, kSourceFields, true);
    writer.removeWhileSet(kInSource, n, "Source");
  });
}

bool CKestrovaDoc::WriteOutputs() {
  return SectionWriter(*this).run([this](SectionWriter& writer) {
    int n = 1;
    for (const auto& output : outputs_) writer.write(kOutDest, n++, *output, kOutputFields, true);
    writer.removeWhileSet(kOutDest, n, "Id");
  });
}

bool CKestrovaDoc::WriteSettings() {
  return SectionWriter(*this).run(
      [this](SectionWriter& writer) { writer.write(kSettings, 0, settings_, kSettingsFields); });
}

bool CKestrovaDoc::WriteMailSettings() {
  return SectionWriter(*this).run(
      [this](SectionWriter& writer) { writer.write(kMailServer, 0, settings_, kMailFields); });
}

bool CKestrovaDoc::ReplaceSources(CInPortArray sources) {
  const bool wasActive = active_;
  DeleteContents();
  clearSources();
  sources_ = std::move(sources);
  for (auto& source : sources_) source->SetEnvironment(&variables_, &prompt_);
  const bool written = WriteSources();
  if (wasActive) Activate();
  return written;
}

bool CKestrovaDoc::ReplaceOutputs(COutPortArray outputs) {
  const bool wasActive = active_;
  if (active_) Deactivate();
  outputs_ = std::move(outputs);
  for (auto& output : outputs_) output->SetEnvironment(&variables_, &prompt_);
  const bool written = WriteOutputs();
  if (wasActive) Activate();
  return written;
}

bool CKestrovaDoc::ReplaceMessages(CMessageArray messages) {
  messages_ = std::move(messages);
  for (CMessage& message : messages_) message.CompileTriggers();
  return WriteMessages();
}

// ---- Activation -------------------------------------------------------------------------------

std::string CKestrovaDoc::DecodeEndOfMessage(std::string_view text) {
  std::string decoded(text);
  platform::replaceAll(decoded, "\\r", "\r");
  platform::replaceAll(decoded, "\\n", "\n");
  platform::replaceAll(decoded, "\\t", "\t");
  platform::replaceAll(decoded, "\\f", "\f");
  platform::replaceAll(decoded, "\\\\", "\\");
  // Always the first one again: a decoded byte may itself start the next escape ("\x5Cx41" is A).
  for (size_t at = decoded.find("\\x"); at != std::string::npos && decoded.size() - at >= 4;
       at = decoded.find("\\x", at)) {
    const char byte = static_cast<char>(hexByte(std::string_view(decoded).substr(at + 2, 2)));
    decoded.replace(at, 4, 1, byte);
  }
  return decoded;
}

bool CKestrovaDoc::Activate() {
  if (active_) return true;
  ResetBuffer(0);
  SetLineAttribute(0);
  failedActivation_.clear();
  checkPagingServerRegistered();
  if (!openSources() || !openOutputs()) return false;
  startSmtpServer();
  PostPagingCommand(kCheckCommand);
  active_ = true;
  failedActivation_.clear();
  startProtocolReader();
  return true;
}

void CKestrovaDoc::checkPagingServerRegistered() {
  // Only the paging server that COM creates is looked for (a test's stands in without it). Said
  // once here rather than with every alarm that fails later; the activation goes on, and every
  // send asks the registry again, so a registration made later works without a restart.
  if (pagingFactory_ || platform::isClassRegistered(ISorvane::CLSID, ISorvane::kClassContext)) return;
  const std::string text = tableText(strings::kPagingNotRegistered, platform::registryFile(), ISorvane::CLSID.toString());
  tellOperator(text);
  failedActivation_.push_back(text);
}

bool CKestrovaDoc::openSources() {
  LineAssembly assembly;
  assembly.EndOfMessage = DecodeEndOfMessage(settings_.EndOfMessage);
  assembly.CtrlReplaceChar = settings_.CtrlReplaceChar;
  assembly.MoreLineMessages = settings_.MoreLineMessages != 0;
  assembly.FilterEscapes = settings_.FilterEscapes != 0;
  // A negative time-out in the file would wait for weeks; it counts as none.
  assembly.MultilineTimeout = static_cast<uint32_t>(std::max<int32_t>(settings_.MultilineTimeout, 0));
  assembly.LineTimeout = settings_.UseLineTimeout != 0 ? static_cast<uint32_t>(settings_.LineTimeout) : 0;
  if (settings_.UseLineTimeout != 0 && settings_.LineTimeout < 1) {
    // 0 would switch the time-out off that the check box asks for: said once, as above.
    assembly.LineTimeout = static_cast<uint32_t>(KestrovaSettings().LineTimeout);
    writeLogLine(kActivationFailureColor, formatTable(LoadString(strings::kBadLineTimeout), {assembly.LineTimeout}));
  }
  assembly.MaxMessageLength = settings_.MaxMessageLength;
  if (assembly.MaxMessageLength < 1) {
    // Text or a negative number in the file: every byte would end a line. Said once, here.
    assembly.MaxMessageLength = KestrovaSettings().MaxMessageLength;
    writeLogLine(kActivationFailureColor,
                 formatTable(LoadString(strings::kBadMaxLength), {assembly.MaxMessageLength}));
  }
  assembly.ReplaceControlChars = settings_.ReplaceControlChars != 0;
  assembly.RemoveLeadingSpaces = settings_.RemoveLeadingSpaces != 0;
  assembly.UsedCharset = settings_.UsedCharset;
  for (auto& source : sources_) {
    source->SetLineAssembly(assembly);
    if (source->IsOpen()) continue;  // a port kept open across a reload
    if (!source->OpenSource()) {
      failActivation(formatTable(LoadString(strings::kSourceFailed), {source->DescribeSource(false)}),
                     source->openFailure());
      return false;
    }
  }
  return true;
}

bool CKestrovaDoc::openOutputs() {
  for (auto& output : outputs_) {
    if (output->HasFileExpression()) continue;  // opened at its first write, under its name then
    if (!output->OpenOutput()) {
      // A FIFO whose reader is down (a log shipper, a print spooler) is a device that went
      // away: the output waits for a reader, and the gateway pages all the same.
      if (output->awaitsReader()) continue;
      failActivation(formatTable(LoadString(strings::kDestinationFailed), {output->DescribeOutput(false)}),
                     output->openFailure());
      return false;
    }
    if (output->FileMode != 0) output->Close();
  }
  writeNotices(outputs_);
  return true;
}

void CKestrovaDoc::failActivation(const std::string& text, const std::string& reason) {
  // The red line says why, as the message box did: an operator may see only the log, and a
  // service's operator only its journal.
  const std::string line = reason.empty() ? text : formatTable(LoadString(strings::kOpenFailedBecause), {text, reason});
  tellOperator(line);
  failedActivation_.push_back(line);
  ClearAutoActivate();
  Deactivate();
}

void CKestrovaDoc::tellOperator(const std::string& text) {
  writeLogLine(kActivationFailureColor, text);
  std::fprintf(stderr, "Kestrova: %s\n", platform::cp1252ToUtf8(text).c_str());
  std::fflush(stderr);
}

void CKestrovaDoc::repeatFailedActivation() {
  // The reload that follows a failed activation (the AutoActivate=0 it stored changed the file,
  // or anything else) empties the log; the lines that say why nothing is active stay in it.
  if (active_) return;
  for (const std::string& line : failedActivation_) writeLogLine(kActivationFailureColor, line);
}

void CKestrovaDoc::startSmtpServer() {
  MailSettings mail;
  mail.UseSubject = settings_.UseSubject != 0;
  mail.UseBody = settings_.UseBody != 0;
  mail.PackBody = settings_.PackBody != 0;
  mail.IncMailFrom = settings_.IncMailFrom != 0;
  mail.IncMailTo = settings_.IncMailTo != 0;
  mailQueue_->setSettings(mail);
  mailQueue_->setAccepting(true);
  if (smtp_ != nullptr) return;  // kept running across a reload
  auto server = std::make_unique<CKestrovaSmtpServer>(mailQueue_);
  const int port = GetSmtpPort();
  std::string reason;
  if (!server->Start(port, reason)) {
    // Said once, plainly: a gateway whose mail server silently never listens loses every mail.
    writeLogLine(kActivationFailureColor, tableText(strings::kSmtpFailed, static_cast<int32_t>(port), reason));
    return;
  }
  smtp_ = std::move(server);
}

void CKestrovaDoc::stopSmtpServer() {
  // Every connection ends (and delivers what it finished) before the sources close.
  if (smtp_ != nullptr) smtp_->Stop();
  smtp_.reset();
  mailQueue_->setAccepting(false);
}

int CKestrovaDoc::smtpPort() const { return smtp_ != nullptr ? smtp_->GetLocalPort() : 0; }

void CKestrovaDoc::Deactivate() {
  stopSmtpServer();
  stopProtocolReader();
  for (auto& source : sources_) source->AskMailboxToStop();
  for (auto& source : sources_) {
    source->Close();
    writeNotices(*source);  // a socket source's clients were disconnected
  }
  for (auto& output : outputs_) output->Close();
  active_ = false;
}

void CKestrovaDoc::ClearAutoActivate() {
  settings_.AutoActivate = 0;
  CProfile profile(files_.configFile.c_str());
  CSection(&profile, kSettings).WriteInt("AutoActivate", 0);
}

// ---- Telling what was read -------------------------------------------------------------------

void CKestrovaDoc::LogConfigurationRead(bool again) {
  using Kind = ConfigFileState::Kind;
  const std::string& file = files_.configFile;
  std::string problem;
  switch (configState_.kind) {
    case Kind::kRead: break;
    case Kind::kMissing: problem = tableText(strings::kConfigMissing, file); break;
    case Kind::kUnreadable: problem = tableText(strings::kConfigUnreadable, file, configState_.detail); break;
    case Kind::kFolder: problem = tableText(strings::kConfigFolder, file); break;
    case Kind::kNotAFile: problem = tableText(strings::kConfigNotAFile, file); break;
    case Kind::kNotText: problem = tableText(strings::kConfigNotText, file); break;
    case Kind::kNoSection: problem = tableText(strings::kConfigNoSection, file); break;
  }
  if (problem.empty()) {
    writeLogLine(kPlainColor, tableText(again ? strings::kConfigReadAgain : strings::kConfigRead, file));
  } else {
    // A gateway that runs without messages pages nothing: said where a service's log goes too.
    problem += " " + tableText(strings::kConfigDefaults);
    tellOperator(problem);
  }
  if (!again && autoActivateStoredOff_ && !active_)
    writeLogLine(kActivationFailureColor, tableText(strings::kAutoActivateOff, file));
}

// ---- Watching the file ------------------------------------------------------------------------

void CKestrovaDoc::RememberConfigTime() { configStamp_ = platform::FileStamp::of(files_.configFile); }

bool CKestrovaDoc::ConfigChanged() {
  if (!files_.secondCopy.empty()) {
    const int64_t copy = fileSeconds(files_.secondCopy);
    if (copy != 0 && copy - fileSeconds(files_.configFile) > kSecondCopyLeadSeconds) {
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
  const platform::FileStamp current = platform::FileStamp::of(files_.configFile);
  return current != platform::FileStamp() && current != configStamp_;
}

bool CKestrovaDoc::changedRecently() const {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(platform::now().time_since_epoch()).count();
  for (const std::string* file : {&files_.configFile, &files_.secondCopy}) {
    if (file->empty()) continue;
    const platform::FileStamp stamp = platform::FileStamp::of(*file);
    // A time in the future counts as recent: only the wait tells then.
    if (stamp != platform::FileStamp() && now - stamp.modifiedNs() < int64_t{kSettleMs} * 1'000'000) return true;
  }
  return false;
}

void CKestrovaDoc::CheckConfiguration() {
  if (settling_.waiting) return;
  if (!changedRecently()) {
    ReloadIfChanged();
    return;
  }
  settling_ = {true, platform::FileStamp::of(files_.configFile), platform::FileStamp::of(files_.secondCopy),
               TimerStartToken(kSettleMs)};
}

void CKestrovaDoc::ReloadWhenSettled() {
  if (!settling_.waiting || TimerTimeout(settling_.timer) == 0) return;
  const platform::FileStamp config = platform::FileStamp::of(files_.configFile);
  const platform::FileStamp copy = platform::FileStamp::of(files_.secondCopy);
  if (config != settling_.config || copy != settling_.copy) {
    // Still being written: wait until it has stayed the same for the whole time.
    settling_.config = config;
    settling_.copy = copy;
    settling_.timer = TimerStartToken(kSettleMs);
    return;
  }
  settling_.waiting = false;
  ReloadIfChanged();
}

void CKestrovaDoc::ReloadIfChanged(bool force) {
  const bool exists = platform::FileStamp::of(files_.configFile) != platform::FileStamp();
  if (!ConfigChanged() && !(force && exists)) return;
  if (!active_) {
    OnNewDocument();
    LogConfigurationRead(true);
    repeatFailedActivation();
    return;
  }
  // A running gateway keeps every byte that reached a port: a serial port whose settings stay
  // is handed to the new source of that port open, with its partial line, joined message,
  // frames and packet; every other port is read dry and its texts handed on before it closes.
  // A line handed in through the topic "Signal" meanwhile is kept as well.
  const HandingOver handingOver(*this);
  CInPortArray previous = std::move(sources_);
  COutPortArray previousOutputs = std::move(outputs_);
  sources_.clear();
  outputs_.clear();
  stopProtocolReader();
  active_ = false;
  // Serial ports are read dry now, with the configuration their bytes came under. File and
  // socket sources whose new sources read on are handed over whole, the others read dry below.
  std::vector<std::string> lines;
  for (auto& old : previous) old->AskMailboxToStop();
  for (auto& old : previous) {
    if (old->Type == CInPort::kFile || old->Type == CInPort::kSocket) continue;
    lines.clear();
    old->ReadDry(lines, previousOutputs);
    for (std::string& line : lines) DispatchCountedLine(*old, line);
  }
  ResetBuffer(kLogColumns);
  SetLineAttribute(0);
  readConfiguration();
  for (auto& source : sources_) {
    for (auto& old : previous) {
      if (old != nullptr && source->TakeOver(*old)) {
        forgetSource(*old, source.get());
        old.reset();
        break;
      }
    }
  }
  std::vector<CInPort::Notice> notices;  // said once the new log has started
  for (auto& old : previous) {
    if (old == nullptr) continue;
    lines.clear();
    old->ReadDry(lines, previousOutputs);
    // A port opened again with other settings completes its partial line in its new source.
    for (auto& source : sources_) {
      if (source->TakeOverPartialLine(*old)) break;
    }
    old->TakeHeldLines(lines);
    for (std::string& line : lines) DispatchCountedLine(*old, line);
    SendPendingPacket(*old);
    old->Close();
    for (CInPort::Notice& notice : old->TakeNotices()) notices.push_back(std::move(notice));
    forgetSource(*old);
  }
  previous.clear();
  previousOutputs.clear();
  // A mailbox whose server is slow or refuses must not hold the reload nor stop the gateway: its
  // login is tried by its polls, and a failure is said in red there.
  for (auto& source : sources_) source->DeferMailboxLogin();
  Activate();
  LogConfigurationRead(true);
  for (const CInPort::Notice& notice : notices) writeLogLine(notice.color, notice.text);
}

// ---- Polls ------------------------------------------------------------------------------------

bool CKestrovaDoc::pollMailQueue(size_t share) {
  if (const uint32_t refused = mailQueue_->takeRefused(); refused != 0)
    writeLogLine(kActivationFailureColor, tableText(strings::kMailQueueFull, refused));
  if (const uint32_t tooLong = mailQueue_->takeTooLong(); tooLong != 0)
    writeLogLine(kActivationFailureColor, tableText(strings::kSmtpMailTooLong, tooLong,
                                                    static_cast<uint32_t>(CSmtpSvrSocketHandler::kMaxMailLength)));
  CInPort& source = mailSource_;
  const size_t waiting = WaitingWork(source);
  size_t taken = 0;
  bool more = false;
  if (waiting >= share) {
    // The rest waits in the mail queue, which takes no more mails once it is full.
    source.HoldBack();
  } else {
    const size_t room = std::min<size_t>(CInPort::kMaxLinesPerPoll, share - waiting);
    while (active_ && taken < room) {
      std::optional<MailLine> mail = mailQueue_->take();
      if (!mail) break;
      ++taken;
      if (settings_.RemoveLeadingSpaces != 0) TrimLeftSpaces(mail->line);
      // The mail variables go with each line: templates see the mail the line came from, also
      // when the line waits behind others for the paging server.
      DispatchCountedLine(source, mail->line,
                          {{"$MAILFROM", std::move(mail->from)}, {"$MAILTO", std::move(mail->to)},
                           {"$SUBJECT", std::move(mail->subject)}});
    }
    more = taken == room && !mailQueue_->empty();
    if (!more && waiting == 0) source.EndHoldBack();
  }
  // The queue's packet goes once the lines that were waiting are taken, or when its time is up.
  if (taken > 0 && !more) {
    SendPendingPacket(source);
  } else {
    SendExpiredPacket(source);
  }
  writeNotices(source);
  return more;
}

void CKestrovaDoc::writeNotices(CInPort& source) {
  for (const CInPort::Notice& notice : source.TakeNotices()) writeLogLine(notice.color, notice.text);
}

void CKestrovaDoc::writeNotices(COutPortArray& outputs) {
  for (auto& output : outputs) {
    for (const LogNotice& notice : output->TakeNotices()) writeLogLine(notice.color, notice.text);
  }
}

void CKestrovaDoc::OnDdeSignal(std::string_view text) {
  // The client was told the line is taken. While the document hands on what it took before,
  // it is inactive for a moment, and a line arrives then from a template of such a line (a DDE
  // execute into our own topic) or from a client served while a template waits for a DDE
  // partner: it goes the way of those lines, not lost.
  if (active_ || handingOver_ > 0 || dispatching()) dispatchEvent("DDE", CInPort::kDde, text);
}

void CKestrovaDoc::OnIsdnCall(std::string_view text) {
  if (active_) dispatchEvent("ISDN", CInPort::kIsdn, text);
}

void CKestrovaDoc::dispatchEvent(const char* name, int32_t type, std::string_view text) {
  CInPort source;
  source.Name = name;
  source.Type = type;
  DispatchLine(source, text);
  SendPendingPacket(source);
  forgetSource(source);
}

size_t CKestrovaDoc::WaitingShare() const {
  return std::max<size_t>(CInPort::kMaxLinesPerPoll, kMaxWaitingLines / (sources_.size() + 1));
}

bool CKestrovaDoc::PollSources() {
  // Every source has its turn in every poll, and its lines wait for dispatch in a turn of its
  // own; a source whose share of lines waits is not read until some are sent, if its peer can
  // wait. One that cannot (a serial device, an intercom bus) is read all the same and keeps what
  // it read, beyond its share, for the polls that have room.
  const size_t share = WaitingShare();
  bool more = pollMailQueue(share);
  std::vector<std::string> lines;
  for (size_t i = 0; i < sources_.size() && active_; ++i) {
    CInPort& source = *sources_[i];
    lines.clear();
    const size_t waiting = WaitingWork(source);
    const size_t room = waiting < share ? std::min<size_t>(CInPort::kMaxLinesPerPoll, share - waiting) : 0;
    if (room == 0 && source.CanWait()) {
      source.HoldBack();
    } else {
      source.ReadSourceLines(lines, outputs_, static_cast<int>(room));
      // A source that had more than a poll's worth keeps its timer expired.
      const bool full = !lines.empty() && source.pollTimer() != 0 && TimerTimeout(source.pollTimer()) != 0;
      more = more || full;
      if (!full && waiting == 0) source.EndHoldBack();
    }
    writeNotices(source);
    for (std::string& line : lines) {
      if (!active_) break;
      DispatchCountedLine(source, line);
    }
    SendExpiredPacket(source);
  }
  // The raw copies of this poll (and of the protocol polls before it) went to the outputs.
  writeNotices(outputs_);
  return more;
}

bool CKestrovaDoc::PollProtocolPorts() {
  // The reader thread serves the frame protocols when it runs.
  return active_ && protocolReader_ == nullptr && sources_.PollProtocolPorts(outputs_);
}

void CKestrovaDoc::StartThreads() {
  threaded_ = true;
  StartSendingThread(pagingFactory_ ? pagingFactory_ : SorvaneFactory(CreateSorvane));
}

void CKestrovaDoc::startProtocolReader() {
  if (!threaded_ || protocolReader_ != nullptr) return;
  std::vector<CInPort*> protocolSources;
  for (auto& source : sources_) {
    if (source->IsProtocolPort() && source->IsOpen()) protocolSources.push_back(source.get());
  }
  if (!protocolSources.empty()) protocolReader_ = std::make_unique<ProtocolReader>(std::move(protocolSources));
}

void CKestrovaDoc::stopProtocolReader() { protocolReader_.reset(); }

}  // namespace core
