#include "setup_commands.h"

#include "core/rights.h"
#include "io_overview_dlg.h"
#include "mail_server_dlg.h"
#include "main_frame.h"
#include "setup_general_dlg.h"
#include "setup_messages_dlg.h"
#include "setup_outputs_dlg.h"
#include "setup_ports_dlg.h"

namespace kestrova {
namespace {

// Deactivates the document for the time of a dialog and activates it again afterwards when it
// was active, whatever the dialog's end.
class InactiveWhileEditing {
 public:
  explicit InactiveWhileEditing(core::CKestrovaDoc& document) : document_(document), wasActive_(document.IsActive()) {
    if (wasActive_) document_.Deactivate();
  }
  ~InactiveWhileEditing() {
    if (wasActive_) document_.Activate();
  }
  InactiveWhileEditing(const InactiveWhileEditing&) = delete;
  InactiveWhileEditing& operator=(const InactiveWhileEditing&) = delete;

 private:
  core::CKestrovaDoc& document_;
  bool wasActive_;
};

void runGeneral(core::CKestrovaDoc& document, QWidget* parent) {
  setup::GeneralSetupValues values = setup::GeneralSetupValues::of(document.settings());
  if (CSetupGeneralDlg::run(parent, values)) ApplyGeneralSetup(document, values);
}

void runMessages(core::CKestrovaDoc& document, QWidget* parent) {
  core::CMessageArray edited;
  if (CSetupMessagesDlg::run(parent, document.messageArray(), document.pagingQuery(), edited)) {
    ApplyMessagesSetup(document, std::move(edited));
  }
}

void runSources(core::CKestrovaDoc& document, QWidget* parent) {
  InactiveWhileEditing inactive(document);
  core::CInPortArray edited;
  if (CSetupPortsDlg::run(parent, document.sources(), document.outputs(), edited)) {
    ApplySourcesSetup(document, std::move(edited));
  }
}

void runOutputs(core::CKestrovaDoc& document, QWidget* parent) {
  InactiveWhileEditing inactive(document);
  core::COutPortArray edited;
  if (CSetupOutputsDlg::run(parent, document.outputs(), edited)) ApplyOutputsSetup(document, std::move(edited));
}

void runMailServer(core::CKestrovaDoc& document, QWidget* parent) {
  setup::MailServerValues values = setup::MailServerValues::of(document.settings());
  if (CMailServerDlg::run(parent, values)) ApplyMailServerSetup(document, values);
}

}  // namespace

bool IsSetupCommand(uint32_t id) {
  switch (id) {
    case ID_SETUP_GENERAL:
    case ID_SETUP_MESSAGES:
    case ID_SETUP_SOURCES:
    case ID_SETUP_OUTPUTS:
    case ID_SETUP_MAILSERVER:
    case ID_SHOW_OVERVIEW: return true;
    default: return false;
  }
}

bool NeedsInactiveDocument(uint32_t id) {
  return id == ID_SETUP_GENERAL || id == ID_SETUP_SOURCES || id == ID_SETUP_OUTPUTS;
}

void RunSetupCommand(uint32_t id, core::CKestrovaDoc& document, const RightCheck& checkRight, QWidget* parent) {
  switch (id) {
    case ID_SETUP_GENERAL:
      if (checkRight(core::kRightGeneralSetup)) runGeneral(document, parent);
      break;
    case ID_SETUP_MESSAGES:
      if (checkRight(core::kRightMessagesSetup)) runMessages(document, parent);
      break;
    case ID_SETUP_SOURCES:
      if (checkRight(core::kRightSourcesSetup)) runSources(document, parent);
      break;
    case ID_SETUP_OUTPUTS:
      if (checkRight(core::kRightOutputsSetup)) runOutputs(document, parent);
      break;
    case ID_SETUP_MAILSERVER:
      runMailServer(document, parent);
      break;
    case ID_SHOW_OVERVIEW:
      CIoOverviewDlg::run(parent, document.outputs().DescribeIoOverview(document.sources()));
      break;
    default:
      break;
  }
}

bool ApplyGeneralSetup(core::CKestrovaDoc& document, const setup::GeneralSetupValues& values) {
  values.applyTo(document.settings());
  return document.WriteSettings();
}

bool ApplyMailServerSetup(core::CKestrovaDoc& document, const setup::MailServerValues& values) {
  values.applyTo(document.settings());
  return document.WriteMailSettings();
}

void ApplyMessagesSetup(core::CKestrovaDoc& document, core::CMessageArray messages) {
  document.ReplaceMessages(std::move(messages));
}

void ApplySourcesSetup(core::CKestrovaDoc& document, core::CInPortArray sources) {
  document.ReplaceSources(std::move(sources));
}

void ApplyOutputsSetup(core::CKestrovaDoc& document, core::COutPortArray outputs) {
  document.ReplaceOutputs(std::move(outputs));
}

}  // namespace kestrova
