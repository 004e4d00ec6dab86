// CAPI message decoding: any bytes the driver might deliver are checked before libcapi20's
// decoder sees them, and every struct the decoded message points to lies inside the checked
// bytes; a message that is taken is taken the same with whole structs appended (as later
// editions of the standard append parameters). Input: the message bytes (its declared length
// first, as the driver gives it); what follows the declared length is the data block of a
// DATA_B3_IND.
#include <capi20.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "isdnctl/capi_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN || size < 2) return 0;
  const size_t declared = std::min<size_t>(size, data[0] | static_cast<size_t>(data[1]) << 8);
  const std::span<const uint8_t> bytes(data, declared);
  const std::span<const uint8_t> block(data + declared, size - declared);

  quandel::CapiMessage message;
  std::string reason;
  if (!message.takeFromDriver(bytes, block, capi_message2cmsg, reason)) {
    fuzz::check(!reason.empty(), "a refused message says why");
    return 0;
  }
  fuzz::check(quandel::IsCapiMessageKnown(message.command(), message.subcommand()), "only known messages are taken");
  quandel::CapiCommandName(message.command());
  quandel::CapiSubcommandName(message.subcommand());
  const _cmsg& m = message.cmsg();
  size_t total = 0;
  for (const _cstruct field :
       {m.B1configuration, m.B2configuration, m.B3configuration, m.BC, m.BChannelinformation, m.CalledPartyNumber,
        m.CalledPartySubaddress, m.CallingPartyNumber, m.CallingPartySubaddress, m.ConnectedNumber,
        m.ConnectedSubaddress, m.FacilityConfirmationParameter, m.Facilitydataarray, m.FacilityIndicationParameter,
        m.FacilityRequestParameter, m.FacilityResponseParameters, m.Globalconfiguration, m.HLC, m.InfoElement,
        m.Keypadfacility, m.LLC, m.ManuData, m.NCPI, m.Useruserdata, m.SendingComplete}) {
    // Reading every byte lets the sanitizer see a struct that reaches past the message.
    for (const uint8_t byte : quandel::CapiStructContent(field)) total += byte;
  }
  fuzz::check(message.data().size() == (message.is(CAPI_DATA_B3, CAPI_IND) ? block.size() : 0),
              "only a received data block is kept");

  std::vector<uint8_t> canonical, later;
  fuzz::check(quandel::NormalizeCapiMessage(bytes, canonical, reason), "a taken message is normal");
  const uint8_t appended[] = {0x00, 0x02, 'x', 'y'};
  const size_t length = bytes.size() + sizeof appended;
  if (length <= quandel::kCapiMaxMessageLength) {
    std::vector<uint8_t> extended(bytes.begin(), bytes.end());
    extended.insert(extended.end(), std::begin(appended), std::end(appended));
    extended[0] = static_cast<uint8_t>(length & 0xFF);
    extended[1] = static_cast<uint8_t>(length >> 8);
    fuzz::check(quandel::NormalizeCapiMessage(extended, later, reason), "structs after the last parameter are taken");
    fuzz::check(later == canonical, "structs after the last parameter are left out");
  }
  return total == SIZE_MAX ? 1 : 0;
}
