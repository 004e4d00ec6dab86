// The OPC automation stand-in: an in-process server of the class "OPC.Automation" that offers
// simulated OPC servers and their items, read from an item file (UTF-8, INI form):
//
//   [Settings]
//   PollMs=250                       ; how often data changes are raised and the file is
//                                    ; checked for edits (0: only when scripted, see below)
//   [Servers]
//   Server1=Quillane.Demo.1          ; the ProgIDs of the OPC servers offered
//   [Quillane.Demo.1]
//   VersionIndependentProgID=Quillane.Demo   ; registered, with CurVer naming this ProgID
//   Nodes=plant1                     ; node names it answers on besides this computer
//   Refuse=1                         ; every connect fails (0x80070005)
//   DropAfter=5                      ; a connection breaks (0x800706BA) at its 6th item call
//   Stopped=1                        ; its process has ended: live connections break (0x800706BA
//                                    ; at their next call, no more data changes) and connects
//                                    ; fail (0x80080005) until the key is gone again
//   Flat=1                           ; a flat address space for browsing
//   [Quillane.Demo.1 Items]
//   Plant.Boiler.Temperature=R8,21.5 ; browse path = TYPE,value (TYPE[] for an array, ';')
//   [Quillane.Demo.1 ItemIDs]
//   Plant.Boiler.Temperature=PLC1:DB10.DBD4  ; the item's ID when it is not its path
//   [Quillane.Demo.1 Failures]
//   Plant.Sensor.Broken=Read         ; Read and/or Write of this item fail (0x80004005)
//
// Values that clients write are written back into the file; editing the file while programs
// run changes the values they see (a data change within PollMs).
#pragma once

#include <memory>
#include <string>

#include "platform/com.h"

namespace opcstandin {

// The class key's value that names the item file when $QUILLANE_OPC_ITEMS is not set.
inline constexpr char kItemFileKey[] = "ItemFile";

// Exported by the module: int QuillaneOpcControl(const char* command). Scripts the stand-in in
// the process that loaded it:
//   "load [FILE]"               reads the item file (default: as at creation); 0, -1 unreadable
//   "poll"                      rereads an edited file and raises pending data changes; the
//                               number of DataChange events raised
//   "set PROGID PATH TYPE,VALUE" and "quality PROGID PATH N"   change an item now; 0 or -1
//   "drop PROGID"               breaks every live connection to the server (as if its process
//                               ended); their number
//   "sessions PROGID", "groups PROGID"   live connections and groups of the server
//   "reads PROGID PATH"         how often the item was read from the device
inline constexpr char kControlSymbol[] = "QuillaneOpcControl";
using ControlFunction = int (*)(const char* command);

// Registers the module as the in-process server of "OPC.Automation" (with its CurVer
// "OPC.Automation.1"), the item file with the class, and the ProgIDs of the servers the file
// offers. False when the registry cannot be written.
bool registerOpcStandIn(const std::string& modulePath, const std::string& itemFile);
// Removes what registerOpcStandIn wrote for the servers of itemFile and the class.
bool unregisterOpcStandIn(const std::string& itemFile);

// An OPCServer object; loads the item file at the first call and starts raising data changes.
std::unique_ptr<platform::ComObject> createAutomationObject();
int control(const char* command);

}  // namespace opcstandin
