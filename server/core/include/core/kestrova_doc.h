// Kestrova's one document. It holds the whole configuration (settings, sources, outputs,
// messages), reads and writes it in the configuration file, opens and closes every source and
// output (activation), re-reads the file when another program changed it, and is the log that
// the main window shows: a scroll-back document of 2400 lines whose completed lines can also be
// mirrored to a file or stdout ($KESTROVA_LOG_MIRROR) for headless runs and tests.
//
// Owned by the application and used on the window thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_file_state.h"
#include "core/dispatch.h"
#include "core/in_port.h"
#include "core/log_mirror.h"
#include "core/mail_queue.h"
#include "core/out_port.h"
#include "core/protocol_reader.h"
#include "core/user_prompt.h"
#include "expr/data_value_storage.h"
#include "foundation/stream_doc.h"
#include "platform/file_stamp.h"

class CProfile;

namespace core {

// Where the configuration lives; fixed for the run.
struct ConfigFiles {
  std::string bootstrap;   // holds CfgPath and CfgPath2 in [Settings]
  std::string configFile;  // CfgPath + program title + instance name + ".cfg"
  std::string secondCopy;  // CfgPath2 + the bootstrap's file name; empty when there is none
};

// Reads the bootstrap file and names the configuration files of an instance (empty: none).
// The bootstrap file is $KESTROVA_BOOTSTRAP when set, else the program's path with ".cfg"; its
// folder stands for the program's folder and its file title for the program's, so that with
// the defaults the configuration file is the bootstrap file itself.
ConfigFiles LocateConfigFiles(const std::string& instanceName = {});
ConfigFiles LocateConfigFiles(const std::string& bootstrap, const std::string& instanceName);

// [Settings] and [MailServer], with the defaults that apply when a key is missing.
struct KestrovaSettings : DispatchSettings {
  int AutoActivate = 0;
  int UsedCharset = 0;  // 0 none, 1 code page 437, 2 DIN 66003
  std::string EndOfMessage = "\\n";  // as stored, with escapes
  char CtrlReplaceChar = '~';
  int MoreLineMessages = 0;
  int FilterEscapes = 0;
  int RemoveLeadingSpaces = 0;
  int32_t MultilineTimeout = 1000;  // ms
  int UseLineTimeout = 0;
  int32_t LineTimeout = 1000;  // ms
  int32_t MaxMessageLength = 250;
  int ReplaceControlChars = 0;
  // [MailServer]
  int UseSubject = 1;
  int UseBody = 1;
  int PackBody = 0;
  int IncMailFrom = 0;
  int IncMailTo = 0;
};

class CKestrovaSmtpServer;

class CKestrovaDoc : public foundation::CStreamDoc, public DispatchDocument {
 public:
  static constexpr int kLogLines = 2400;
  static constexpr int kLogColumns = 132;
  // How long the end of the program waits for a paging server that does not answer.
  static constexpr uint32_t kShutdownSendLimitMs = 10000;
  // Lines that may wait for the paging server, all sources together; each source (and the mail
  // queue) may have its share of them, but at least a poll's worth. A source that can wait is
  // not read while its share waits, until some of it is sent: its input waits where it is.
  static constexpr size_t kMaxWaitingLines = 10000;

  // The prompt shows the message boxes of sources and outputs that fail to open; it must
  // outlive the document. The mirror of the log is opened from $KESTROVA_LOG_MIRROR.
  explicit CKestrovaDoc(ConfigFiles files, UserPrompt& prompt = defaultUserPrompt());
  // Shutdown, when nobody called it.
  ~CKestrovaDoc() override;
  CKestrovaDoc(const CKestrovaDoc&) = delete;
  CKestrovaDoc& operator=(const CKestrovaDoc&) = delete;

  // The end of the program: deactivates, dispatches what the sources still hold (see
  // DeleteContents) and waits at most kShutdownSendLimitMs for the paging server; what it has
  // not taken by then is logged as failed sends. Called while the DDE service still runs, so
  // that a line handed in through its topic meanwhile is sent as well. Once.
  void Shutdown();

  // ---- Reading and writing the configuration ----

  // Deactivates when active; then, since the sources are about to go, dispatches what they hold
  // complete (decoded frames, joined messages) and sends their pending packets.
  void DeleteContents();
  // DeleteContents, then empties the log (132 columns) and reads the whole configuration file.
  // A missing file reads as defaults with no messages, sources or outputs. True.
  bool OnNewDocument();

  // Each writes only its own sections. A value the document has not changed since it last read
  // or wrote the section is written as the file holds it now, so that what another program
  // changed there meanwhile stays (unless the document changed that value too). Each is an own
  // write (WriteOwn). False when the file could not be written.
  bool WriteMessages();
  bool WriteSources();
  bool WriteOutputs();
  bool WriteSettings();
  bool WriteMailSettings();

  // The document's side of the setup commands: the edited copies replace the current ones and
  // are written. Sources and outputs are replaced while inactive (the document deactivates
  // first and activates again when it was active); the old sources' pending packets are sent
  // before they go. Messages are compiled again and replaced without deactivating. False when
  // the file could not be written (the new ones are in place all the same).
  bool ReplaceSources(CInPortArray sources);
  bool ReplaceOutputs(COutPortArray outputs);
  bool ReplaceMessages(CMessageArray messages);

  // ---- Activation ----

  // Opens every source and output, starts the SMTP server (KESTROVA_SMTP_PORT or 25) and sends
  // the paging server its check command. When a source or output fails to open, the reason goes
  // to the log in red, AutoActivate is set to 0 in the file and everything is closed again;
  // false. An output on a FIFO that no program reads fails nothing: it waits for a reader. An SMTP server that cannot listen is said once in red, with the reason and the
  // remedy, and the document runs on without it. True when already active.
  bool Activate();
  // Stops the SMTP server (its connections end first), then closes every source and output.
  void Deactivate();
  bool IsActive() const { return active_; }

  // ---- Telling what was read ----

  // Says in the log which configuration file the last read took (again: after a reload, "read
  // again"). A file that could not be read as a configuration, and so read as all defaults, is
  // said instead in red and on stderr. At start (not again), when the file stores AutoActivate
  // as 0, which a failed activation leaves (the setup deletes the key at 0), one more line says
  // so and how to activate. Called after the activation that follows the read, which empties the log.
  void LogConfigurationRead(bool again);
  const ConfigFileState& configFileState() const { return configState_; }

  // ---- Watching the file ----

  // True when the configuration file differs from the one last read or written (time, identity
  // or size); false while it does not exist. A second copy that is more than 2 s newer than the
  // configuration file is first copied over it.
  bool ConfigChanged();
  // When ConfigChanged (or, with force, whenever the file exists): reads the file again. An
  // active document activates again, and no byte that reached a port is lost on the way:
  // serial ports whose settings stay are kept open and their sources' state handed to the new
  // ones; the other ports are read dry and their texts dispatched before they close.
  void ReloadIfChanged(bool force = false);
  void RememberConfigTime();
  // Runs write, a write of the program's own to the configuration file (a setup dialog's
  // sections, the language, the password, AutoActivate after a failed activation), as one
  // replace of the file. The document takes the written file's stamp only when nobody else
  // changed the file since the document last read or wrote it, so that its own write is not
  // read again; otherwise it keeps the old stamp, and the next check still reads the other
  // program's change. True when write returned true and the replace succeeded.
  bool WriteOwn(const std::function<bool()>& write);
  // The periodic check: ReloadIfChanged, but when the configuration file or the second copy was
  // modified less than kSettleMs ago (by the clock), the read waits until neither has changed
  // for kSettleMs (by the tick count): an editor's half-written save is not taken.
  // ReloadWhenSettled, from the idle loop, then reads it.
  static constexpr uint32_t kSettleMs = 2000;
  void CheckConfiguration();
  void ReloadWhenSettled();
  bool reloadWaiting() const { return settling_.waiting; }
  // AutoActivate := 0 in the member and in the file (the file time is not remembered, so the
  // next check reads the file again).
  void ClearAutoActivate();

  // ---- Polls (while active) ----

  // The 100 ms source poll: takes up to a poll's worth of lines of the mail queue and of every
  // source that is due and has less than its share of lines waiting, and dispatches them,
  // counted; then queues a packet whose pack timer has ended, and writes what the outputs have
  // to say. A source whose share waits is held back (said once in the log) when it can wait;
  // one that cannot (a serial port, an intercom bus) is read all the same and keeps what it
  // read. True when a source stopped at its lines per poll with more waiting: the caller may
  // poll again as soon as dispatch has caught up.
  bool PollSources();
  // How many lines each source may have waiting for dispatch.
  size_t WaitingShare() const;
  // Reads the serial sources with a frame protocol; true when one of them is inside a frame.
  bool PollProtocolPorts();

  // ---- Events that arrive on the window thread ----

  // A DDE execute on the topic "Signal" or an incoming ISDN call ("<caller>-<called>"): while
  // active, one line of a temporary source "DDE" (type 3) or "ISDN" (type 4) without raw copy,
  // dispatched once, neither counted nor converted; its pending packet is sent before the source
  // goes. Nothing happens while inactive, but a DDE line is taken like a line that reached a
  // port while a reload, a sources edit or the end of the program hands on the lines taken
  // before, and while a line is dispatched (its template may reach our own topic).
  void OnDdeSignal(std::string_view text);
  void OnIsdnCall(std::string_view text);

  // The queue of received mails' lines, which the SMTP server's connections fill.
  MailQueue& mailQueue() { return *mailQueue_; }
  // The port the SMTP server listens on; 0 while it does not.
  int smtpPort() const;

  // Empties the log (its width stays).
  void ClearLog() { ResetBuffer(0); }

  // EndOfMessage as stored ("\r\n", "\x0D", ...) turned into the bytes that end a line.
  static std::string DecodeEndOfMessage(std::string_view text);

  // ---- Access ----
  KestrovaSettings& settings() { return settings_; }
  const KestrovaSettings& settings() const { return settings_; }
  CMessageArray& messageArray() { return messages_; }
  CInPortArray& sources() { return sources_; }
  COutPortArray& outputs() { return outputs_; }
  const ConfigFiles& files() const { return files_; }
  const platform::FileStamp& configStamp() const { return configStamp_; }

  // The paging server for every command; by default the registered server through COM.
  void setPagingServer(SorvaneFactory factory) { pagingFactory_ = std::move(factory); }
  // The running program's threads: commands to the paging server go through the sending thread
  // (pagingResultFd() then tells the window thread when to DeliverPagingResults()), and while
  // active, the serial sources with a frame protocol are read and answered by a reader thread
  // of their own. Call once, before the first activation.
  void StartThreads();

  // ---- DispatchDocument ----
  const CMessageArray& messages() const override { return messages_; }
  expr::CDataValueStorage& variables() override { return variables_; }
  foundation::CStreamDoc& logDocument() override { return *this; }
  const DispatchSettings& dispatchSettings() const override { return settings_; }
  platform::HRESULT CreatePagingServer(std::unique_ptr<ISorvane>& sorvane) override;

 protected:
  // Copies every completed line to the mirror.
  void OnLineComplete() override;

 private:
  void readConfiguration();
  void readSettings(CProfile& profile);
  void readMessages(CProfile& profile);
  void readSources(CProfile& profile);
  void readOutputs(CProfile& profile);
  void clearSources();
  // Reads every source's port dry and dispatches the lines (before the ports close).
  void readSourcesDry(CInPortArray& sources, COutPortArray& outputs);
  void readSourcesDry() { readSourcesDry(sources_, outputs_); }
  void startProtocolReader();
  void stopProtocolReader();
  bool openSources();
  bool openOutputs();
  // The red line: text, and the reason when one is known; kept for repeatFailedActivation.
  void failActivation(const std::string& text, const std::string& reason);
  // Says in red, also on stderr, when the paging server's class is not registered.
  void checkPagingServerRegistered();
  // A red line that is also written to stderr, where a service's journal or a headless run's
  // operator sees it.
  void tellOperator(const std::string& text);
  // While inactive: the red lines of the activation that failed, again (after a log reset).
  void repeatFailedActivation();
  void handOnHeldTexts();
  // Whether the configuration file or the second copy was modified less than kSettleMs ago.
  bool changedRecently() const;
  void writeLogLine(int32_t color, const std::string& text);
  void startSmtpServer();
  void stopSmtpServer();
  // True when mail lines wait beyond this poll's turn.
  bool pollMailQueue(size_t share);
  void writeNotices(CInPort& source);
  // What the outputs have to say (a FIFO without a reader, and its reader's return).
  void writeNotices(COutPortArray& outputs);
  void dispatchEvent(const char* name, int32_t type, std::string_view text);
  // Counts the stretches (nested) in which the document hands on lines it took while inactive.
  class HandingOver;
  // Writes sections with only the keys that changed (Write*).
  class SectionWriter;

  ConfigFiles files_;
  UserPrompt& prompt_;
  KestrovaSettings settings_;
  // Before the sources and outputs, which keep a pointer to it.
  expr::CDataValueStorage variables_;
  CMessageArray messages_;
  CInPortArray sources_;
  COutPortArray outputs_;
  SorvaneFactory pagingFactory_;
  platform::FileStamp configStamp_;  // the file as last read or written
  // The values of every section the document read or wrote, as it did: writes store only what
  // differs from them.
  std::map<std::string, std::map<std::string, std::string>> known_;
  const std::map<std::string, std::string>* knownSection(const std::string& name) const;
  ConfigFileState configState_;       // what the last read found
  bool autoActivateStoredOff_ = false;  // the last read found AutoActivate stored as 0
  // The red lines of the last activation while it failed (empty once one succeeds): what is
  // missing and why, said again after a reload empties the log.
  std::vector<std::string> failedActivation_;
  // A check put off while the files settle.
  struct Settling {
    bool waiting = false;
    platform::FileStamp config, copy;  // as last seen
    uint32_t timer = 0;
  } settling_;
  bool active_ = false;
  bool threaded_ = false;
  int handingOver_ = 0;  // see HandingOver
  bool shutDown_ = false;
  // While active with threads: reads and answers the frame-protocol sources.
  std::unique_ptr<ProtocolReader> protocolReader_;
  // Shared with the SMTP server's connections; lives as long as the document.
  std::shared_ptr<MailQueue> mailQueue_ = std::make_shared<MailQueue>();
  // The source "Mail" whose lines the mail queue holds: its lines wait for dispatch in a turn
  // of their own, and its packet collects texts while lines keep coming.
  CInPort mailSource_;
  // Runs from activation to deactivation, and on across a reload.
  std::unique_ptr<CKestrovaSmtpServer> smtp_;

  LogMirror mirror_;
};

}  // namespace core
