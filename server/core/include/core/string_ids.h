// The ids of Kestrova's string-table texts (server/res/strings), one place for all of them. The
// texts are printf formats filled in by tableText (core/table_text.h); the comment gives the
// English text.
#pragma once

#include <cstdint>

namespace core::strings {

inline constexpr uint32_t kDdeFailed = 3;            // "The DDE Connection to Sorvane could not be established..."
inline constexpr uint32_t kSourcePortFailed = 6;     // "The currently selected port as message source (%s) ..."
inline constexpr uint32_t kOutputPortFailed = 7;     // "... as message output (%s) could not be opened.\n"
inline constexpr uint32_t kSendError = 9;            // "ERROR(%08lX): The message could not be sent to Sorvane !"
inline constexpr uint32_t kMessageTo = 12;           // "Message to %s: "
inline constexpr uint32_t kPort = 16;                // "Port"
inline constexpr uint32_t kFile = 17;                // "File"
inline constexpr uint32_t kOutputFileFailed = 18;    // "... file for message output (%1) could not be opened or created."
inline constexpr uint32_t kNoOutput = 19;            // "<none>"
inline constexpr uint32_t kErrorCode = 20;           // "Error code: %04X"
inline constexpr uint32_t kInvalidPort = 21;         // then 22 in use, 23 not available, 24 memory, 25 parameters
inline constexpr uint32_t kSocketPort = 31;          // "Socket Port"
inline constexpr uint32_t kMailbox = 32;             // "E-Mail (POP3)"
inline constexpr uint32_t kSourceFailed = 33;        // "Could not open message source "%s""
inline constexpr uint32_t kDestinationFailed = 34;   // "Could not open message destination "%s""
inline constexpr uint32_t kBadMaxLength = 40;        // "MaxMessageLength is not a positive number: %d is used."
inline constexpr uint32_t kPortGone = 41;            // "Message source "%s" lost its port: the device has gone away..."
inline constexpr uint32_t kPortReplaced = 42;        // "...: the device was replaced (hang-up)..."
inline constexpr uint32_t kPortBack = 43;            // "Message source "%s" has its port again."
inline constexpr uint32_t kBadLineTimeout = 44;      // "LineTimeout is not a positive number: %d is used."
inline constexpr uint32_t kFileCut = 50;            // "File source "%s": %s had %s bytes; %s read, %s cut."
inline constexpr uint32_t kSmtpFailed = 52;         // "No mail: SMTP port %d not open (%s). Set KESTROVA_SMTP_PORT or setcap ..."
inline constexpr uint32_t kMailQueueFull = 53;      // "%d mails were not taken: the mail queue is full ..."
inline constexpr uint32_t kMailTooLong = 59;        // "Mailbox source "%s": a mail of %s bytes is over ... stays on the server."
inline constexpr uint32_t kOpenFailedBecause = 60;   // "%s: %s" (what failed, then why)
inline constexpr uint32_t kFifoWithoutReader = 61;   // "No program reads from this FIFO."
inline constexpr uint32_t kBaudRounded = 62;         // "baud %d is not possible; the port would use %d"
inline constexpr uint32_t kDataBitsRounded = 63;     // "data bits %d are not possible; the port would use %d"
inline constexpr uint32_t kStopBitsRounded = 64;     // "stop bits %d are not possible; the port would use %d"
inline constexpr uint32_t kParityRounded = 65;       // "parity %d is not possible; the port would use %d"
inline constexpr uint32_t kHandshakeRounded = 66;    // "handshake %d is not possible; the port would use %d"
inline constexpr uint32_t kDeviceFromPortsFile = 67;  // "%s is the device %s (set in the ports file %s)."
inline constexpr uint32_t kDeviceByDefault = 68;     // "%s is the device %s (the ports file %s does not name it)."
inline constexpr uint32_t kTemplateFailed = 70;     // "Message "%s": its text template failed: %s"
inline constexpr uint32_t kTextTooLong = 71;        // "Message "%s": its text is too long and is not sent: %s"
inline constexpr uint32_t kSendUnanswered = 75;      // "ERROR(%08lX): Sorvane has not answered in time; ... may still be delivered !"
inline constexpr uint32_t kPagingSilent = 76;        // "Sorvane has not answered for %d s: the messages wait for it."
inline constexpr uint32_t kPagingAnswers = 77;       // "Sorvane answers again."
inline constexpr uint32_t kHeldBack = 80;           // "Message source "%s" floods: what it sends further waits ..."
inline constexpr uint32_t kClientsClosed = 81;      // "Socket source "%s": %d client connection(s) closed."
inline constexpr uint32_t kNotRegularFile = 82;     // "File source "%s": %s is not a regular file and is not read."
inline constexpr uint32_t kConfigRead = 90;          // "Configuration read from %s"
inline constexpr uint32_t kConfigReadAgain = 91;     // "Configuration read again from %s"
inline constexpr uint32_t kConfigMissing = 92;       // "The configuration file %s does not exist."
inline constexpr uint32_t kConfigUnreadable = 93;    // "The configuration file %s cannot be read (%s)."
inline constexpr uint32_t kConfigFolder = 94;        // "The configuration file %s is a folder."
inline constexpr uint32_t kConfigNotAFile = 95;      // "The configuration file %s is not a regular file."
inline constexpr uint32_t kConfigNotText = 96;       // "The configuration file %s holds bytes that are not text."
inline constexpr uint32_t kConfigNoSection = 97;     // "The configuration file %s holds no [section]."
inline constexpr uint32_t kConfigDefaults = 98;      // "Kestrova runs with all defaults: no messages, sources or outputs."
inline constexpr uint32_t kAutoActivateOff = 99;     // "Not activated: AutoActivate=0 is stored, as a failed activation leaves it..."
inline constexpr uint32_t kLibraryVersion = 1034;    // "The version of the library %s does not match ... %g ... %g ..."
inline constexpr uint32_t kPasswordMismatch = 4121;  // "The password and and confirmed password do not match..."
inline constexpr uint32_t kWrongPassword = 4122;     // "The password you typed is incorrect."
inline constexpr uint32_t kReady = 57345;            // "Ready"
// Sources that cannot wait, outputs without a reader.
inline constexpr uint32_t kKeptBoundReached = 100;   // "Message source "%s" cannot be held back, and %s MiB ... lost ..."
inline constexpr uint32_t kKeptBytesLost = 101;      // "Message source "%s": %s bytes of its input were lost while ..."
inline constexpr uint32_t kKeptFramesLost = 102;     // "Message source "%s": %s frames were lost while ..."
inline constexpr uint32_t kOutputNoReader = 103;     // "Message destination "%s": no program reads from its FIFO. ..."
inline constexpr uint32_t kOutputReaderBack = 104;   // "Message destination "%s" has a reader again: %s bytes were dropped ..."
inline constexpr uint32_t kKeptNotHandedOn = 105;    // "Message source "%s" closed with %s bytes of its input ... lost."

// Socket sources that turn connections away, and dispatch cut short at the end.
inline constexpr uint32_t kSocketSourceFull = 140;     // "Socket source "%s" turns connections away: ... at most %d ..."
inline constexpr uint32_t kSocketPeerFull = 141;       // "Socket source "%s" turns connections from %s away: ... %d ..."
inline constexpr uint32_t kSocketNoDescriptors = 142;  // "Socket source "%s" turns connections away: ... descriptors (%d)"
inline constexpr uint32_t kNotDispatchedAtEnd = 143;   // "Not dispatched when Kestrova ended: %d line(s), ..."

// Activation says what keeps Kestrova from paging, and why.
inline constexpr uint32_t kPagingNotRegistered = 160;  // "Sorvane, the paging server, is not registered: the registry %s ..."
inline constexpr uint32_t kPortNeedsPrivilege = 161;   // "%s (ports below 1024 need root or the capability CAP_NET_BIND_SERVICE)"
inline constexpr uint32_t kNotATcpPort = 162;          // "%s: %d is not a TCP port (1 to 65535)"

// Mailboxes and mails that could not be paged
inline constexpr uint32_t kMailboxLoginFailed = 120;  // "Mailbox source "%s": the login failed: %s. It is tried again ..."
inline constexpr uint32_t kMailCut = 121;             // "Mailbox source "%s": a mail of %s bytes was cut (%s); it stays ..."
inline constexpr uint32_t kMailboxSessionCut = 122;   // "Mailbox source "%s": the session was cut at its %d s limit ..."
inline constexpr uint32_t kMailWithoutText = 123;     // "Mailbox source "%s": the mail from %s "%s" has no text to page ..."
inline constexpr uint32_t kSmtpMailTooLong = 124;     // "SMTP server: %d mail(s) refused, over the %d bytes a mail may have ..."

}  // namespace core::strings
