// A message source of the document (CInPort) and the document's array of them (CInPortArray).
//
// A source is configured as one of six types; this file opens and reads serial sources (plain
// text, or one of the two intercom frame protocols) and assembles the lines that every byte-stream
// source shares: end-of-message string, maximum length, control characters, escape filter,
// continuation lines, line time-out. Completed lines go to the caller, which dispatches them.
//
// Built by the configuration reader, opened by activation and closed by deactivation; owned by
// the document's CInPortArray (or, for one poll, by the code that made a temporary source).
// Window thread, but for a frame-protocol source while the document's protocol reader runs:
// then the reader's thread owns its frame parser and reads its port, and the decoded texts and
// raw copies pass to the window thread under the source's frame lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/intercom_protocol.h"
#include "core/kept_input.h"
#include "core/line_source.h"
#include "core/log_notice.h"
#include "core/mailbox_session.h"
#include "core/paged_mails.h"
#include "core/socket_source.h"
#include "platform/unique_fd.h"

namespace expr {
class CDataValueStorage;
}
class CMailMessage;

namespace core {

class COutPort;
class COutPortArray;
class SocketInbox;
class UserPrompt;

// What a source whose peer cannot wait (a serial device, an intercom bus) keeps of its input
// beyond its share of lines waiting for the paging server: a serial line at 115,200 baud brings
// about 40 MB an hour, and its share of 10,000 lines is well below 1 MB.
inline constexpr size_t kMaxKeptBytes = 16 * 1024 * 1024;

// What activation gives every source for its line assembly (the document's settings).
struct LineAssembly {
  std::string EndOfMessage = "\n";  // decoded bytes; an empty text is taken as "\n"
  char CtrlReplaceChar = '~';
  bool MoreLineMessages = false;
  bool FilterEscapes = false;
  uint32_t MultilineTimeout = 1000;  // ms
  uint32_t LineTimeout = 0;          // ms; 0: a partial line waits for its end
  int32_t MaxMessageLength = 250;
  bool ReplaceControlChars = false;
  bool RemoveLeadingSpaces = false;  // white space at the start of a completed line goes
  int32_t UsedCharset = 0;           // ConvertCharset's option for completed lines (not mailboxes)
  size_t MaxKeptBytes = kMaxKeptBytes;  // what a source that cannot wait keeps beyond its share
};

class CInPort : public LineSource {
 public:
  // Configured types ("Source" in the configuration file).
  static constexpr int32_t kSerial = 1;
  static constexpr int32_t kFile = 2;
  static constexpr int32_t kDde = 3;
  static constexpr int32_t kIsdn = 4;
  static constexpr int32_t kSocket = 5;
  static constexpr int32_t kMailbox = 6;
  // Protocols of serial sources.
  static constexpr int32_t kTextProtocol = 0;
  static constexpr int32_t kSiedleProtocol = 1;
  static constexpr int32_t kIlperProtocol = 2;

  static constexpr uint32_t kPollMs = 100;
  // One poll hands on at most this many lines; the next poll reads on.
  static constexpr int kMaxLinesPerPoll = 100;
  // The serial queues a source asks for.
  static constexpr uint32_t kSerialQueue = 4096;
  // How often an open serial source looks whether its device is still the one it opened, and
  // how often one whose device went away tries to open it again.
  static constexpr uint32_t kDeviceCheckMs = 1000;
  static constexpr uint32_t kReopenMs = 2000;
  // Files: looked at again after 1 s while one could not be opened (missing, or locked by its
  // writer), else after 30 s. Mailboxes: after 1 s while more mails wait, else after 10 s.
  static constexpr uint32_t kFileRetryMs = 1000;
  static constexpr uint32_t kFileIdleMs = 30000;
  static constexpr uint32_t kMailboxBusyMs = 1000;
  static constexpr uint32_t kMailboxIdleMs = 10000;
  static constexpr int kMaxMailsPerPoll = 100;
  // Reading a port dry hands on at most this many lines of what the source kept beyond its
  // share (a paging server that does not answer must not hold the end of the program with a
  // million lines); the rest goes on with the source that takes the port over at a reload.
  static constexpr size_t kMaxLinesReadDry = 10000;
  // Bytes of files a source holds read and not yet handed on; the rest waits in the file.
  // (A socket source's inbox holds its own bound, SocketInbox::kMaxQueuedBytes.)
  static constexpr size_t kMaxReadBytes = 1024 * 1024;
  // A file is read under a private name beside it (".<name>~kestrova"), so that a writer that
  // opens the file afterwards makes a new one. The private file goes once no writer has it open
  // any more; where that cannot be asked (a file of another user), once it has not grown for
  // this long.
  static constexpr uint32_t kTakenGraceMs = 2000;

  CInPort() = default;
  // Copies the configured fields and the variables and prompt pointers (the setup dialogs work
  // on such copies); run-time state starts empty and closed.
  CInPort(const CInPort& other);
  CInPort& operator=(const CInPort&) = delete;
  // Stops the socket listener (joining its connections), waits for a mailbox session and closes
  // the serial port when open.
  ~CInPort();

  // ---- Configured fields, with the configuration file's defaults (Name is LineSource's) ----
  int32_t Type = 0;  // kSerial .. kMailbox
  std::string File;
  bool RemoveFile = false;
  int32_t SocketPort = 2000;
  std::string MailServer;
  std::string MailUser;
  std::string MailPassword;
  int32_t MailFields = 1;
  int32_t Port = 0;  // 0-based: the port is COM Port+1
  int32_t Baud = 9600;
  int32_t DataBit = 8;
  int32_t Parity = 0;  // index into "NEOMS"
  int32_t StopBit = 1;
  int32_t Mode = 1;  // handshake
  int32_t Protocol = kTextProtocol;
  int32_t OutId = 0;  // Id of the output that gets a raw copy of every byte; 0: none

  // The document's variables (file-name templates) and where message boxes go (null: the
  // default prompt). Both must outlive the source.
  void SetEnvironment(expr::CDataValueStorage* variables, UserPrompt* prompt);
  expr::CDataValueStorage* variables() const { return variables_; }

  // The activation's settings for the line assembly.
  void SetLineAssembly(const LineAssembly& settings);
  const LineAssembly& lineAssembly() const { return settings_; }

  // ---- Opening and closing ----

  // Opens the source by its type and sets the poll timer. A serial port that cannot be opened
  // shows a message box with the port and the reason and gives false; the port number SerOpen
  // returned is kept for Close. A file source needs a file name; a socket source starts its
  // listener on SocketPort; a mailbox source must log in to its POP3 server. DDE and ISDN
  // sources need nothing. Clears the line timer.
  bool OpenSource();
  // Closes the serial port when open and stops the socket listener; stops the poll and
  // multi-line timers. The buffers and queued blocks keep their contents, but for what a
  // read-dry left of a serial source's kept input (see ReadDry).
  void Close();
  // A mailbox session under way is asked to end, without waiting for it (ReadDry and Close wait).
  void AskMailboxToStop();
  // For a reload of a running gateway: the next OpenSource of a mailbox source does not wait for
  // its login. Its first poll's session logs in on its own thread, and a login that fails there
  // is said in red and tried again at the polls, while the other sources go on.
  void DeferMailboxLogin() { deferLogin_ = true; }
  bool IsOpen() const { return pollTimer_ != 0; }
  // Why the last OpenSource of a serial or mailbox source failed, on one line for the log (empty
  // when it did not, or nothing more is known than the message box's first line).
  const std::string& openFailure() const { return openFailure_; }
  // A serial source with a frame protocol (read by PollProtocol, not by the source poll).
  bool IsProtocolPort() const { return Type == kSerial && Protocol != kTextProtocol; }
  // Whether the source's peer can be made to wait while its lines wait for the paging server: a
  // file keeps the rest, a socket client is slowed down by TCP, a mailbox keeps its mails. A
  // serial device or an intercom bus has no flow control (what is not read is lost in the
  // terminal), and DDE and ISDN events arrive whether read or not.
  bool CanWait() const { return Type == kFile || Type == kSocket || Type == kMailbox; }

  // ---- Reading ----

  // The source poll: when the poll timer has ended, reads what the source offers into lines
  // (at most maxLines completed lines), copying every byte raw to the output with Id OutId,
  // then applies the line time-out and flushes an expired joined message. A closed source, or
  // one whose poll timer runs, reads nothing. A source that had more than maxLines keeps its
  // poll timer ended: the next poll reads on. A source that cannot wait reads its port even
  // for a maxLines of 0, and keeps what it read (up to MaxKeptBytes; a loss beyond is said in
  // the log, in red, with its count); one that can wait reads nothing then.
  void ReadSourceLines(std::vector<std::string>& lines, COutPortArray& outputs, int maxLines = kMaxLinesPerPoll);

  // The source has more input than the gateway takes now (its lines wait for the paging
  // server, or it holds all it may): said once in the log, in red, until EndHoldBack. Only for
  // a source that can wait: its input waits where it is, and nothing is lost.
  void HoldBack();
  // The flood is over (the source ran dry with nothing of it waiting).
  void EndHoldBack() { heldBack_ = false; }
  bool heldBack() const { return heldBack_; }

  // The protocol poll of a frame-protocol source: reads every waiting byte into its frame
  // parser, answering frames and keeping their texts for the next source poll. True while a
  // frame is incomplete (the caller polls again soon).
  bool PollProtocol(COutPortArray& outputs);
  // The same on the protocol reader's thread: the raw copies of the bytes wait with the texts
  // for the window thread, which writes them to the output.
  bool PollProtocolOnReader();

  // ---- Reloading the configuration ----

  // Reads every byte the port holds now into lines (no limit of lines per poll), so that a
  // port about to close loses nothing; a frame-protocol port decodes and answers its frames. Of
  // what a serial source kept beyond its share it hands on kMaxLinesReadDry lines: the rest goes
  // to the source that takes the port over (TakeOver, TakeOverPartialLine), or, when the source
  // is closed next, is dropped and said in the log with its count. A
  // socket source stops its listener first (its clients are disconnected, and the log says so)
  // and then takes every queued block, each client's partial line ending as a line; a file
  // source hands on the bytes it still holds from its last read, and what it has not read of a
  // file it took stays there for the next reader.
  void ReadDry(std::vector<std::string>& lines, COutPortArray& outputs);
  // Takes over from old, with everything received and not yet handed on (partial lines, joined
  // message, frames, parser, timers, pending packet): the open serial port of an open serial
  // source with the same port, line settings and protocol; the running listener and connected
  // clients of an open socket source of the same port; what an open file source of the same
  // file has read or taken. False (nothing taken) otherwise.
  bool TakeOver(CInPort& old);
  // For a source of the same port, file, socket port or mailbox whose settings changed (or that
  // was read dry at a reload): takes over the part of a line (and the joined message) that old
  // received, so that the next bytes complete it here. False when old reads elsewhere or this
  // source is open already.
  bool TakeOverPartialLine(CInPort& old);

  // What happened to the device since the last call, for the log: its colour and its text
  // (the device went away, or it is open again).
  using Notice = LogNotice;
  std::vector<Notice> TakeNotices();
  // One byte of the bus, copied raw to output first (when given). True when it ended a valid
  // frame, which has then been answered and its text kept.
  bool ParseSiedleByte(COutPort* output, uint8_t byte);
  bool ParseIlperByte(COutPort* output, uint8_t byte);
  // The parser state of the source's protocol: 0 between frames.
  int ProtocolState() const;

  // ---- Line assembly ----

  // ---- Files, sockets and mailboxes ----

  // Reads one file (the source's own file, or one that its pattern matched): takes it from its
  // writers under an exclusive lock (renamed to its private name, an empty file taking its
  // place, or with RemoveFile none), reads it as far as the source may hold (kMaxReadBytes) and
  // passes its bytes to the line assembly until they end or kMaxLinesPerPoll lines are
  // complete; the rest waits for the next polls. True when the file could not be opened
  // (missing, not a regular file, or locked by another program).
  bool ReadSourceFile(const std::string& name, std::vector<std::string>& lines, COutPort* output);
  // The private name under which a file is read.
  static std::string TakenFileName(const std::string& name);
  size_t heldBytes() const { return held_.size() - heldAt_; }
  // The port the socket listener listens on; 0 when it does not.
  int listeningPort() const;
  // Where a socket source's connections put what they receive; null before its first open.
  SocketInbox* socketInbox() const { return inbox_.get(); }

  // One byte into the line: copied raw to output first (when given). True when it completed a
  // line (handed on into lines, possibly held back as a joined message).
  bool ProcessChar(COutPort* output, std::vector<std::string>& lines, uint8_t c);
  // Hands the line buffer on: escape filter, then the continuation-line rule.
  void SplitContinuationLines(std::vector<std::string>& lines);
  // Emits the joined message when its timer is off or has ended. A partial line in the line
  // buffer stays there for its remaining bytes.
  void FlushLine(std::vector<std::string>& lines);

  // Hands on what the source holds complete but has not handed on yet, for a source that is
  // about to go (a reload, a sources edit, the end of the program): decoded frames that wait for
  // the source poll, and the joined message without waiting for its timer. A partial line of a
  // byte stream stays, since its end has not arrived.
  void TakeHeldLines(std::vector<std::string>& lines);

  // The line after the character-set option: 0 none, 1 code page 437 to Windows Latin-1, 2 the
  // German 7-bit set (DIN 66003); control bytes become '~'.
  static std::string ConvertCharset(std::string_view line, int32_t usedCharset);

  // The list text: Name, a TAB (tabbed) or "=", then what and where the source is.
  std::string DescribeSource(bool tabbed) const;

  // ---- Run-time state, for the document and tests ----
  int32_t serialPort() const { return port_.load(); }
  // Bytes read from the port and not yet assembled into lines (a serial source with the text
  // protocol), and texts of frames decoded and not yet handed on (an intercom source).
  size_t keptBytes() const { return kept_.size(); }
  size_t keptFrames();
  // The device went away; the source tries to open it again every kReopenMs.
  bool deviceLost() const { return deviceLost_; }
  uint32_t pollTimer() const { return pollTimer_; }
  const std::string& lineBuffer() const { return lineBuffer_; }
  const std::string& multiLineBuffer() const { return multiLineBuffer_; }

 private:
  // What one client of a socket source has of its line; the source's own fields hold it while
  // its bytes are assembled.
  struct LineState {
    std::string lineBuffer, endWindow, multiLineBuffer;
    uint32_t lineTimer = 0, multiLineTimer = 0;
  };
  void swapLineState(LineState& state);
  // A file taken from its writers: open at the next byte to read, under its private name.
  struct TakenFile {
    std::string name;
    std::string takenName;
    platform::UniqueFd fd;
    uint64_t read = 0;        // bytes read
    uint64_t seen = 0;        // bytes read when the grace timer started
    uint32_t graceTimer = 0;  // while no lease can be had: runs since the file last grew
  };
  enum class FileLook { Missing, Read, Waiting, More };

  bool openSerial();
  bool openSocket();
  bool openMailbox();
  void readFiles(std::vector<std::string>& lines, COutPort* output, int maxLines);
  void readSocket(std::vector<std::string>& lines, COutPort* output, int maxLines);
  // Feeds the rest of a block, then blocks in turn, each with its client's line, until they end
  // or maxLines lines are complete. True when nothing is left.
  bool feedSocket(std::vector<std::string>& lines, COutPort* output, size_t maxLines);
  void endConnection(uint64_t connection, std::vector<std::string>& lines);
  // Stops the listener; the log hears of the clients it disconnected.
  void stopListening();
  void readMailbox(std::vector<std::string>& lines, COutPort* output);
  // Turns the mails a finished mailbox session fetched into lines and remembers them until the
  // server confirms their deletion; false while it runs.
  bool takeFetchedMails(std::vector<std::string>& lines, COutPort* output);
  // False when the mail gave no text at all (no subject or body as MailFields asks).
  bool mailToLine(const CMailMessage& mail, std::vector<std::string>& lines, COutPort* output);
  // Says in red what the session could not do: mails cut or too long, a failed login that the
  // log must hear of, a session cut at its limit.
  void noteSessionFailures(const MailboxSession::Result& result);
  // Keeps in pagedMails_ the mails the session handed on whose deletion the server has not
  // confirmed, and forgets those it confirmed or no longer lists.
  void rememberPaged(const MailboxSession::Result& result);
  // Asks a running mailbox session to end and waits for it, at most 10 s (its result waits for
  // the next poll or the read-dry); one that still runs then is given up.
  void joinMailboxSession();
  // Passes held bytes to the line assembly until they end or maxLines lines are complete. True
  // when they ended.
  bool feedHeld(std::vector<std::string>& lines, COutPort* output, size_t maxLines = kMaxLinesPerPoll);
  void readDryHeld(std::vector<std::string>& lines, COutPort* output);
  void readDryMailbox(std::vector<std::string>& lines, COutPort* output);
  // Looks at one file: reads on in what was taken of it, or takes it; see ReadSourceFile.
  FileLook lookAtFile(const std::string& name);
  FileLook takeFile(const std::string& name);
  // Empties the file where it is (its folder cannot take a private name, or its replacement
  // could not have the file's owner): read, looked at again, truncated.
  FileLook takeInPlace(const std::string& name);
  // Reads on in a taken file as far as there is room; deletes it once read and left by every
  // writer.
  FileLook readTaken(TakenFile& taken);
  // Appends what the file holds from where it is, as far as there is room: Read at its end,
  // More when the room ran out first, Waiting when reading failed.
  FileLook readInto(int fd, uint64_t& read);
  // What is left of the taken files when the source goes: read ones go, the others stay for
  // the next reader with only their unread part.
  void releaseTakenFiles();
  bool refuseIrregular(const std::string& name, bool irregular);
  // Says in the log (red) what bad input cost.
  void noteCut(std::string text);
  int32_t openSerialQuietly(uint32_t& error);
  void watchDevice();
  void rememberDevice();
  // Reads what the port holds into kept_, then hands on at most maxLines lines of it.
  void readSerial(std::vector<std::string>& lines, COutPort* output, size_t maxLines);
  // Reads what the port holds into kept_, with its raw copy.
  void readPort(COutPort* output);
  // Says in the log when kept_ starts to lose lines and, once it keeps them again, how much.
  void noteKeptLoss(bool wasLosing);
  // Keeps a decoded frame's text for the source poll (frameMutex_ held): dropped and counted
  // while more than the bound waits.
  void keepFrame(std::string text);
  // The same for frames, on the window thread.
  void noteFrameLoss();
  std::string keptBound() const;
  void handOnFrames(std::vector<std::string>& lines, COutPort* output, size_t maxLines);
  // Reads and decodes what the port holds, answering frames; the bytes read go to rawCopies
  // (null: nowhere). True while a frame is incomplete.
  bool pollProtocolBytes(std::vector<uint8_t>* rawCopies);
  // Decodes bytes read in one go up to the first that was answered, and says how many it took:
  // the rest came after that frame and goes, as the answer's flush of the port drops it.
  size_t feedProtocolBlock(std::span<const uint8_t> bytes);
  FrameResult parseProtocolByte(uint8_t byte);
  // One byte into parser: answers a frame that ended, then keeps its text for the source poll.
  template <class Parser>
  FrameResult answerFrame(Parser& parser, uint8_t byte);
  void writeRawCopies(COutPort* output);
  void endOfPoll(std::vector<std::string>& lines);
  bool flushExpiredMultiLine(std::vector<std::string>& lines);
  void emitLine(std::vector<std::string>& lines, std::string& line);
  COutPort* rawCopyOutput(COutPortArray& outputs) const;

  expr::CDataValueStorage* variables_ = nullptr;
  UserPrompt* prompt_ = nullptr;
  LineAssembly settings_;

  std::atomic<int32_t> port_{0};  // serial port number; 0 = closed
  uint32_t pollTimer_ = 0;    // timer tokens; 0 = none
  uint32_t lineTimer_ = 0;
  uint32_t multiLineTimer_ = 0;
  std::string lineBuffer_;
  std::string endWindow_;     // the last bytes seen, at most length(EndOfMessage)
  // Bytes read from the port but not yet assembled: a poll that stopped at its line limit, or
  // had no room for lines at all, leaves them for the next, in front of what the port holds then.
  KeptInput kept_{kMaxKeptBytes};
  bool keptAtReadDry_ = false;  // the last read-dry left kept bytes; the source goes next
  std::string multiLineBuffer_;

  // The device the port was opened on (path and identity), watched while open.
  std::string devicePath_;
  uint64_t deviceId_ = 0;    // its inode
  uint64_t deviceNode_ = 0;  // its device number
  uint32_t deviceTimer_ = 0;
  bool deviceLost_ = false;
  std::vector<Notice> notices_;
  std::string openFailure_;

  // Bytes of a file read or a socket block that wait for the line assembly (held_ from heldAt_
  // on): a poll hands on at most kMaxLinesPerPoll lines, and the rest must not be dropped.
  std::string held_;
  size_t heldAt_ = 0;
  bool heldBack_ = false;  // said in the log until the flood is over
  // Files: what was taken from the writers and is not read through yet, and the names that
  // are no regular files (said once).
  std::vector<TakenFile> taken_;
  std::set<std::string> irregular_;
  // Sockets: the listener, the inbox its connections fill (shared with them), the line of each
  // client, and whose block held_ is.
  std::unique_ptr<SocketSourceListener> listener_;
  std::shared_ptr<SocketInbox> inbox_;
  std::map<uint64_t, LineState> clientLines_;
  uint64_t heldClient_ = 0;
  // A mailbox session runs on a thread of its own (the window thread never waits for a peer);
  // what it fetched waits in it for the window thread. The mails paged and not yet confirmed
  // deleted are read from their file at the first session.
  std::unique_ptr<MailboxSession> mailbox_;
  std::unique_ptr<PagedMails> pagedMails_;
  // Sizes of the mails left on the server (too long, or cut without a key) the log has told of.
  std::set<int64_t> reportedSizes_;
  bool deferLogin_ = false;  // the next open does not wait for the login
  bool tellLogin_ = false;   // the first session's failed login is said in red
  SiedleFrameParser siedle_;
  IlperFrameParser ilper_;
  // Guards frames_ and rawCopies_, which the protocol reader fills and the window thread takes.
  std::mutex frameMutex_;
  // Texts of frames decoded by the protocol poll, each handed on as its own line by the next
  // source poll, so that two alarms never run together into one line; at most framesLimit_
  // bytes of them (beyond, frames are dropped and counted in framesLost_ until a quarter of it
  // is free again).
  std::deque<std::string> frames_;
  size_t framesBytes_ = 0;
  size_t framesLimit_ = kMaxKeptBytes;
  bool framesLosing_ = false;
  uint64_t framesLost_ = 0;
  bool frameLossSaid_ = false;  // window thread: the loss of frames has been said
  // Bytes the protocol reader read, for the raw-copy output.
  std::vector<uint8_t> rawCopies_;
};

// The document's sources in configuration order; owns them.
class CInPortArray : public std::vector<std::unique_ptr<CInPort>> {
 public:
  // PollProtocol for every frame-protocol source; true when any of them is inside a frame.
  bool PollProtocolPorts(COutPortArray& outputs);
};

}  // namespace core
