/*
 * A modal dialog shows a given text read-only with one closing button. run builds it on the stack
 * and blocks in runModal until it closes.
 */
#include "io_overview_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "platform/ui/qt_text.h"
#include "setup_dialog_parts.h"

namespace kestrova {
namespace {

using namespace dialogs;

// Each text is given in English, German and French; uiText picks one.
constexpr UiText kTitle{"Message Source and Output Overview", "Übersicht der Meldungsquellen und -ausgaben",
                        "Vue d’ensemble des sources et sorties de messages"};
constexpr UiText kHeading{"Source --> Output", "Quelle --> Ausgabe", "Source --> Sortie"};
constexpr UiText kClose{"Close", "Schließen", "Fermer"};

}  // namespace

CIoOverviewDlg::CIoOverviewDlg(QWidget* parent, const std::string& text) : QDialog(parent) {
  setObjectName(objectId(kDialogId));
  setWindowTitle(uiText(kTitle));
  auto* edit = new QPlainTextEdit(this);
  edit->setObjectName(objectId(1017));
  edit->setReadOnly(true);
  // The text's CR LF pairs are its line ends.
  QString shown = platform::ui::toQString(text);
  // Turns each CR LF pair into a single line break.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  edit->setPlainText(shown);
  edit->setMinimumSize(460, 260);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label(this, kHeading, edit));
  // Stretch factor 1 gives the edit all extra space when the dialog grows.
  layout->addWidget(edit, 1);
  layout->addWidget(okCancel(this, true, kClose));
}

void CIoOverviewDlg::run(QWidget* parent, const std::string& text) {
  CIoOverviewDlg dialog(parent, text);
  runModal(dialog);
}

}  // namespace kestrova
