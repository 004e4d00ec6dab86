// The document's setup commands: general settings, message filters, message sources, message
// output, mail server and the overview. Each asks for its right first, works on copies, and only
// on OK puts the values into the document and writes the sections that dialog owns. When
// another program changed the file while the dialog was open (or before, unread), OK first asks
// whether the dialog's values shall replace that change; a file that cannot be written is said
// in a box and in the log. The sources and outputs commands deactivate the document around
// their dialog and activate it again afterwards (OK or Cancel) when it was active. Window
// thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "core/kestrova_doc.h"
#include "setup/general_setup.h"

class QWidget;

namespace kestrova {

// Asks whether the user may do what a right guards (the password prompt when it is protected).
using RightCheck = std::function<bool(int right)>;

// True for the commands RunSetupCommand carries out.
bool IsSetupCommand(uint32_t id);
// The commands that are enabled only while the document is not active.
bool NeedsInactiveDocument(uint32_t id);
// Carries out one setup command with its dialog over parent.
void RunSetupCommand(uint32_t id, core::CKestrovaDoc& document, const RightCheck& checkRight, QWidget* parent);

// What each dialog's OK does to the document: its values in, its sections written (and the file
// time remembered). False when the file could not be written; the values are in force anyway.
bool ApplyGeneralSetup(core::CKestrovaDoc& document, const setup::GeneralSetupValues& values);
bool ApplyMailServerSetup(core::CKestrovaDoc& document, const setup::MailServerValues& values);
bool ApplyMessagesSetup(core::CKestrovaDoc& document, core::CMessageArray messages);
bool ApplySourcesSetup(core::CKestrovaDoc& document, core::CInPortArray sources);
bool ApplyOutputsSetup(core::CKestrovaDoc& document, core::COutPortArray outputs);

// Says that the configuration file could not be written, so that what was changed holds only
// until the program ends: in a message box (stderr when headless) and in red in the log.
void ReportConfigNotWritten(core::CKestrovaDoc& document);

}  // namespace kestrova
