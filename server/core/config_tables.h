// The tables of Kestrova's configuration file: one per section, each key with the member it
// fills, its number rule and how it is written (config_fields.h). The document reads and writes
// the file through them, and the configuration reference is checked against them. Private to
// server/core.
#pragma once

#include <array>

#include "config_fields.h"
#include "core/in_port.h"
#include "core/kestrova_doc.h"
#include "core/message.h"
#include "core/out_port.h"

namespace core::config {

// The bootstrap file's keys in [Settings]: the folders of the configuration file and of its
// second copy.
inline constexpr char kCfgPathKey[] = "CfgPath";
inline constexpr char kCfgPath2Key[] = "CfgPath2";

// [Settings] and [MailServer] in the order they are written. "CtrlReplaceChar" is read only.
inline constexpr std::array<Field<KestrovaSettings>, 15> kSettingsFields{{
    {"AutoActivate", &KestrovaSettings::AutoActivate, Store::kUnlessDefault},
    {"UsedCharset", &KestrovaSettings::UsedCharset, Store::kUnlessDefault},
    {"MoreLineMessages", &KestrovaSettings::MoreLineMessages, Store::kUnlessDefault},
    {"MultilineTimeout", &KestrovaSettings::MultilineTimeout, Store::kUnlessDefault, Number::kC},
    {"FilterEscapes", &KestrovaSettings::FilterEscapes, Store::kUnlessDefault},
    {"RemoveLeadingSpaces", &KestrovaSettings::RemoveLeadingSpaces, Store::kUnlessDefault},
    {"ShowInMessages", &KestrovaSettings::ShowInMessages, Store::kUnlessDefault},
    {"ShowSentMessages", &KestrovaSettings::ShowSentMessages, Store::kUnlessDefault},
    {"UseLineTimeout", &KestrovaSettings::UseLineTimeout, Store::kUnlessDefault},
    {"LineTimeout", &KestrovaSettings::LineTimeout, Store::kUnlessDefault, Number::kC},
    {"EndOfMessage", &KestrovaSettings::EndOfMessage, Store::kUnlessDefault},
    {"MaxMessageLength", &KestrovaSettings::MaxMessageLength, Store::kUnlessDefault, Number::kC},
    {"MaxPackedLength", &KestrovaSettings::MaxPackedLength, Store::kUnlessDefault, Number::kC},
    {"ReplaceControlChars", &KestrovaSettings::ReplaceControlChars, Store::kUnlessDefault},
    {"CtrlReplaceChar", &KestrovaSettings::CtrlReplaceChar, Store::kNever},
}};

inline constexpr std::array<Field<KestrovaSettings>, 5> kMailFields{{
    {"UseSubject", &KestrovaSettings::UseSubject},
    {"UseBody", &KestrovaSettings::UseBody},
    {"PackBody", &KestrovaSettings::PackBody},
    {"IncMailFrom", &KestrovaSettings::IncMailFrom},
    {"IncMailTo", &KestrovaSettings::IncMailTo},
}};

// [Message%d]: the name always, the other texts and the flags only when they differ from the
// default, so that "Active" is stored only with the value 0.
inline constexpr std::array<Field<CMessage>, 9> kMessageFields{{
    {"Name", &CMessage::Name},
    {"Receiver", &CMessage::Receiver, Store::kUnlessDefault},
    {"Text", &CMessage::Text, Store::kUnlessDefault},
    {"LeftTrigger", &CMessage::LeftTrigger, Store::kUnlessDefault},
    {"MidTrigger", &CMessage::MidTrigger, Store::kUnlessDefault},
    {"CaseSensitive", &CMessage::CaseSensitive, Store::kUnlessDefault},
    {"ContinueChecking", &CMessage::ContinueChecking, Store::kUnlessDefault},
    {"PackMessages", &CMessage::PackMessages, Store::kUnlessDefault},
    {"Active", &CMessage::Active, Store::kUnlessDefault},
}};

// [InSource%d]: every key, always.
inline constexpr std::array<Field<CInPort>, 17> kSourceFields{{
    {"Name", &CInPort::Name},
    {"Source", &CInPort::Type},
    {"File", &CInPort::File},
    {"RemoveFile", &CInPort::RemoveFile},
    {"SocketPort", &CInPort::SocketPort, Store::kAlways, Number::kC},
    {"MailServer", &CInPort::MailServer},
    {"MailUser", &CInPort::MailUser},
    {"MailPassword", &CInPort::MailPassword},
    {"MailFields", &CInPort::MailFields},
    {"Port", &CInPort::Port},
    {"Baud", &CInPort::Baud, Store::kAlways, Number::kC},
    {"DataBit", &CInPort::DataBit},
    {"Parity", &CInPort::Parity},
    {"StopBit", &CInPort::StopBit},
    {"Mode", &CInPort::Mode},
    {"Protocol", &CInPort::Protocol},
    {"OutId", &CInPort::OutId},
}};

// [OutDest%d]: every key, always.
inline constexpr std::array<Field<COutPort>, 11> kOutputFields{{
    {"Name", &COutPort::Name},
    {"Id", &COutPort::Id},
    {"Dest", &COutPort::Dest},
    {"File", &COutPort::File},
    {"Port", &COutPort::Port},
    {"Baud", &COutPort::Baud, Store::kAlways, Number::kC},
    {"DataBit", &COutPort::DataBit},
    {"Parity", &COutPort::Parity},
    {"StopBit", &COutPort::StopBit},
    {"Mode", &COutPort::Mode},
    {"FileMode", &COutPort::FileMode},
}};

}  // namespace core::config
