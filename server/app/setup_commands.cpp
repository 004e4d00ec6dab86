#include "setup_commands.h"

#include "core/rights.h"
#include "io_overview_dlg.h"
#include "mail_server_dlg.h"
#include "main_frame.h"
#include "platform/file_stamp.h"
#include "platform/string_table.h"
#include "platform/table_text.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "setup_dialog_parts.h"
#include "setup_general_dlg.h"
#include "setup_messages_dlg.h"
#include "setup_outputs_dlg.h"
#include "setup_ports_dlg.h"

namespace kestrova {
namespace {

constexpr int32_t kNotWrittenColor = 0x0000FF;  // red, as a failed activation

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

// The configuration file as it was when a dialog opened over the document's copy of it. Another
// program may change it while the dialog is open (Tellamire switching a message, an editor), or
// may have changed it before, in the minute until the next check reads it: then the dialog's
// values are not written over that change without asking.
class OpenedOverFile {
 public:
  explicit OpenedOverFile(const core::CKestrovaDoc& document) : stamp_(document.configStamp()) {}

  // True when the dialog's values may be written: the file is as the document last read or
  // wrote it, or the operator chose to replace the change. Otherwise the dialog's values are
  // dropped and the document reads the file again.
  bool mayWrite(core::CKestrovaDoc& document) const {
    if (platform::FileStamp::of(document.files().configFile) == stamp_) return true;
    const int answer = platform::ui::messageBox(
        platform::strings().load(dialogs::kStringChangedMeanwhile),
        platform::ui::MB_YESNO | platform::ui::MB_ICONWARNING | platform::ui::MB_DEFBUTTON2, "Kestrova");
    if (answer == platform::ui::IDYES) return true;
    document.ReloadIfChanged();
    return false;
  }

 private:
  platform::FileStamp stamp_;
};

void runGeneral(core::CKestrovaDoc& document, QWidget* parent) {
  setup::GeneralSetupValues values = setup::GeneralSetupValues::of(document.settings());
  const OpenedOverFile opened(document);
  if (CSetupGeneralDlg::run(parent, values) && opened.mayWrite(document)) {
    if (!ApplyGeneralSetup(document, values)) ReportConfigNotWritten(document);
  }
}

void runMessages(core::CKestrovaDoc& document, QWidget* parent) {
  core::CMessageArray edited;
  const OpenedOverFile opened(document);
  if (CSetupMessagesDlg::run(parent, document.messageArray(), document.pagingQuery(), edited) &&
      opened.mayWrite(document)) {
    if (!ApplyMessagesSetup(document, std::move(edited))) ReportConfigNotWritten(document);
  }
}

void runSources(core::CKestrovaDoc& document, QWidget* parent) {
  InactiveWhileEditing inactive(document);
  core::CInPortArray edited;
  const OpenedOverFile opened(document);
  if (CSetupPortsDlg::run(parent, document.sources(), document.outputs(), edited) && opened.mayWrite(document)) {
    if (!ApplySourcesSetup(document, std::move(edited))) ReportConfigNotWritten(document);
  }
}

void runOutputs(core::CKestrovaDoc& document, QWidget* parent) {
  InactiveWhileEditing inactive(document);
  core::COutPortArray edited;
  const OpenedOverFile opened(document);
  if (CSetupOutputsDlg::run(parent, document.outputs(), edited) && opened.mayWrite(document)) {
    if (!ApplyOutputsSetup(document, std::move(edited))) ReportConfigNotWritten(document);
  }
}

void runMailServer(core::CKestrovaDoc& document, QWidget* parent) {
  setup::MailServerValues values = setup::MailServerValues::of(document.settings());
  const OpenedOverFile opened(document);
  if (CMailServerDlg::run(parent, values) && opened.mayWrite(document)) {
    if (!ApplyMailServerSetup(document, values)) ReportConfigNotWritten(document);
  }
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

bool ApplyMessagesSetup(core::CKestrovaDoc& document, core::CMessageArray messages) {
  return document.ReplaceMessages(std::move(messages));
}

bool ApplySourcesSetup(core::CKestrovaDoc& document, core::CInPortArray sources) {
  return document.ReplaceSources(std::move(sources));
}

bool ApplyOutputsSetup(core::CKestrovaDoc& document, core::COutPortArray outputs) {
  return document.ReplaceOutputs(std::move(outputs));
}

void ReportConfigNotWritten(core::CKestrovaDoc& document) {
  const std::string text = platform::formatTable(platform::strings().load(dialogs::kStringNotWritten),
                                                 {platform::utf8ToCp1252(document.files().configFile)});
  document.SetLineAttribute(kNotWrittenColor);
  document.AppendText(text + "\n");
  document.SetLineAttribute(core::kColorUnmatched);
  platform::ui::messageBox(text, platform::ui::MB_OK | platform::ui::MB_ICONERROR, "Kestrova");
}

}  // namespace kestrova
