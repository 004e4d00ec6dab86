// The messages that carry DDE conversations: a fixed header, the name bytes, then the data
// bytes, one socket message each. Internal to platform_dde.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::dde::detail {

// What each message carries besides its kind:
//   Connect      name: topic; data: the service asked for; flags: kFlagWild; pid, inst: the client
//                (claims only: a server takes the process from SO_PEERCRED and accepts kFlagWild
//                only for a topic it offered that process)
//   WildConnect  name: topic or empty; data: service or empty          (reply data: topics, NUL-ended)
//   Reply        seq of the request; status: 1/0 for connects, else DDE_FACK/DDE_FBUSY bits;
//                name: the server's registered service (connects); data: requested data
//   Request, Poke, Execute, AdvStart, AdvStop   seq, fmt, name: item; data: poked/executed bytes;
//                status of AdvStart: its XTYPF_NODATA/XTYPF_ACKREQ bits
//   AdvData      fmt, name: item, data (no reply)
enum class Kind : uint8_t { Connect = 1, WildConnect, Reply, Request, Poke, Execute, AdvStart, AdvStop, AdvData };

// Host byte order: both ends are processes of one machine.
struct Header {
  uint8_t kind;
  uint8_t flags;
  uint16_t reserved;
  uint32_t seq;
  uint32_t fmt;
  uint32_t status;
  uint32_t pid;
  uint32_t inst;
  uint32_t nameLen;
};

inline constexpr uint8_t kFlagWild = 1;  // a connect that follows a wild connect: the partner offered the topic

struct Frame {
  Kind kind{};
  uint8_t flags = 0;
  uint32_t seq = 0, fmt = 0, status = 0, pid = 0, inst = 0;
  std::string name;
  std::vector<uint8_t> data;
};

enum class Sent { Ok, TooLarge, Failed };

// Sends one message with MSG_NOSIGNAL. TooLarge: it does not fit the socket (the conversation
// stays usable); Failed: the partner is gone or does not read.
Sent sendFrame(int fd, const Frame& f);

enum class Received { Ok, Nothing, Closed };

// Receives one whole message without waiting. A message that is too short or whose parts do not
// fit its length counts as Closed: the partner broke the protocol, which ends the conversation.
Received receiveFrame(int fd, Frame& f);

}  // namespace platform::dde::detail
