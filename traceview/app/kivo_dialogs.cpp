#include "kivo_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "foundation/path_utils.h"
#include "kivo_texts.h"
#include "platform/string_table.h"
#include "platform/table_text.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"

namespace kivo {
namespace {

using platform::ui::fromQString;
using platform::ui::toQString;

const UiText kOk = {"OK", "OK", "OK"};
const UiText kCancel = {"Cancel", "Abbrechen", "Annuler"};

QCheckBox* checkBox(QWidget* parent, int id, const UiText& text, bool checked) {
  auto* box = new QCheckBox(uiText(text), parent);
  box->setObjectName(QString::number(id));
  box->setChecked(checked);
  return box;
}

// OK (IDOK, 1) and Cancel (IDCANCEL, 2) at the bottom of a dialog.
void addButtons(QDialog* dialog, QVBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* ok = buttons->addButton(uiText(kOk), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  buttons->addButton(uiText(kCancel), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("2"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
}

void setUp(QDialog* dialog, int id, const UiText& title) {
  dialog->setObjectName(QString::number(id));
  dialog->setWindowTitle(uiText(title));
}

// "Text Log Files (*.txt)|*.txt|All Files (*.*)|*.*||" as the file dialog's filter list.
QString fileFilter(const std::string& filter) {
  QStringList names;
  const QStringList parts = toQString(filter).split(QLatin1Char('|'));
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (!parts[i].isEmpty()) names << parts[i];
  }
  return names.join(QStringLiteral(";;"));
}

}  // namespace

CSerDataDlg::CSerDataDlg(QWidget* parent, const SerialDataOptions& options) : QDialog(parent) {
  setUp(this, 102, {"Serial Data Display Setup", "Anzeige serieller Daten einrichten",
                    "Configuration de l’affichage des données série"});
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(uiText({"Options", "Optionen", "Options"}), this);
  auto* groupLayout = new QVBoxLayout(group);
  ascii_ = checkBox(group, 1000,
                    {"Show &ASCII characters if applicable", "&ASCII-Zeichen anzeigen, wenn möglich",
                     "Afficher les caractères &ASCII si possible"},
                    options.showAscii);
  hideBrackets_ = checkBox(group, 1003,
                           {"&Hide brackets if applicable", "&Klammern weglassen, wenn möglich",
                            "&Masquer les crochets si possible"},
                           options.hideBrackets);
  ctrlNames_ = checkBox(group, 1001,
                        {"Show &control characters by name", "&Steuerzeichen mit Namen anzeigen",
                         "Afficher les &caractères de contrôle par leur nom"},
                        options.showCtrlChar);
  groupLayout->addWidget(ascii_);
  groupLayout->addWidget(hideBrackets_);
  groupLayout->addWidget(ctrlNames_);
  layout->addWidget(group);
  auto* exampleGroup = new QGroupBox(uiText({"Example", "Beispiel", "Exemple"}), this);
  auto* exampleLayout = new QVBoxLayout(exampleGroup);
  example_ = new QPlainTextEdit(exampleGroup);
  example_->setObjectName(QStringLiteral("1002"));
  example_->setReadOnly(true);
  example_->setFont(QFont(QStringLiteral("Courier New"), 9));
  exampleLayout->addWidget(example_);
  layout->addWidget(exampleGroup);
  newLine_ = checkBox(this, 1004,
                      {"&New line when changing direction", "&Neue Zeile bei Richtungswechsel",
                       "&Nouvelle ligne au changement de sens"},
                      options.newLine);
  layout->addWidget(newLine_);
  addButtons(this, layout);
  for (QCheckBox* box : {ascii_, hideBrackets_, ctrlNames_, newLine_}) {
    connect(box, &QCheckBox::clicked, this, &CSerDataDlg::UpdateExample);
  }
  UpdateExample();
}

void CSerDataDlg::UpdateExample() {
  if (!ascii_->isChecked()) hideBrackets_->setChecked(false);
  hideBrackets_->setEnabled(ascii_->isChecked());
  example_->setPlainText(toQString(SerialDataExample(options())));
}

QString CSerDataDlg::exampleText() const { return example_->toPlainText(); }

SerialDataOptions CSerDataDlg::options() const {
  return {ascii_->isChecked(), hideBrackets_->isChecked(), ctrlNames_->isChecked(), newLine_->isChecked()};
}

CSaveTriggerDlg::CSaveTriggerDlg(QWidget* parent, const std::string& text, bool clear) : QDialog(parent) {
  setUp(this, 109, {"Save Trace Trigger", "Auslöser für das Speichern", "Déclencheur d’enregistrement"});
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(uiText({"Trigger", "Auslöser", "Déclencheur"}), this);
  auto* groupLayout = new QVBoxLayout(group);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(uiText({"&Text:", "&Text:", "&Texte :"}), group);
  text_ = new QComboBox(group);
  text_->setObjectName(QStringLiteral("1003"));
  text_->setEditable(true);
  text_->setEditText(toQString(text));
  label->setBuddy(text_);
  row->addWidget(label);
  row->addWidget(text_, 1);
  groupLayout->addLayout(row);
  auto* note = new QLabel(
      uiText({"The trace buffer is automatically stored if a line containing the text is detected. The file will "
              "be named containing the current time stamp.\nClear text to disable this function.",
              "Der Ablaufpuffer wird automatisch gespeichert, sobald eine Zeile mit dem Text erkannt wird. Der "
              "Dateiname enthält den aktuellen Zeitstempel.\nLeeren Sie den Text, um diese Funktion abzuschalten.",
              "Le tampon de trace est enregistré automatiquement dès qu’une ligne contenant le texte est détectée. "
              "Le nom du fichier contient l’horodatage actuel.\nEffacez le texte pour désactiver cette fonction."}),
      group);
  note->setWordWrap(true);
  groupLayout->addWidget(note);
  layout->addWidget(group);
  clear_ = checkBox(this, 1005,
                    {"&Clear buffer after writing to file", "&Puffer nach dem Speichern leeren",
                     "&Vider le tampon après l’enregistrement"},
                    clear);
  layout->addWidget(clear_);
  addButtons(this, layout);
}

std::string CSaveTriggerDlg::text() const { return fromQString(text_->currentText()); }
bool CSaveTriggerDlg::clear() const { return clear_->isChecked(); }

CLogToFileDlg::CLogToFileDlg(QWidget* parent, const std::string& path, bool daily) : QDialog(parent) {
  setUp(this, 111, {"Log To File", "In Datei protokollieren", "Journal dans un fichier"});
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(uiText({"Destination", "Ziel", "Destination"}), this);
  auto* groupLayout = new QVBoxLayout(group);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(uiText({"&File path:", "&Dateipfad:", "&Chemin du fichier :"}), group);
  path_ = new QLineEdit(toQString(path), group);
  path_->setObjectName(QStringLiteral("1006"));
  label->setBuddy(path_);
  auto* browse = new QPushButton(uiText({"&Browse...", "D&urchsuchen...", "&Parcourir..."}), group);
  browse->setObjectName(QStringLiteral("1008"));
  connect(browse, &QPushButton::clicked, this, &CLogToFileDlg::OnBrowse);
  row->addWidget(label);
  row->addWidget(path_, 1);
  row->addWidget(browse);
  groupLayout->addLayout(row);
  daily_ = checkBox(group, 1007, {"Create one file a &day", "Jeden &Tag eine neue Datei", "Un fichier par &jour"},
                    daily);
  groupLayout->addWidget(daily_);
  layout->addWidget(group);
  addButtons(this, layout);
  resize(480, sizeHint().height());
}

void CLogToFileDlg::OnBrowse() {
  // No overwrite question: the log is appended to, never replaced.
  const QString chosen =
      QFileDialog::getSaveFileName(this, windowTitle(), path_->text(), fileFilter(platform::strings().load(kStringLogFilter)),
                                   nullptr, QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return;
  QString path = chosen;
  if (GetFileExtension(fromQString(chosen)).empty()) path += QStringLiteral(".txt");
  path_->setText(path);
}

std::string CLogToFileDlg::path() const { return fromQString(path_->text()); }
bool CLogToFileDlg::daily() const { return daily_->isChecked(); }

CMarkerDlg::CMarkerDlg(QWidget* parent, const std::string& lines, bool stop) : QDialog(parent) {
  setUp(this, 112, {"Set Marker", "Markierung setzen", "Définir les marques"});
  auto* layout = new QVBoxLayout(this);
  lines_ = new QPlainTextEdit(this);
  lines_->setObjectName(QStringLiteral("1006"));
  lines_->setPlainText(toQString(lines).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  layout->addWidget(lines_);
  stop_ = checkBox(this, 1009, {"&Stop display on marker", "Anzeige bei Markierung &anhalten",
                                "&Arrêter l’affichage sur une marque"},
                   stop);
  layout->addWidget(stop_);
  addButtons(this, layout);
}

std::string CMarkerDlg::lines() const {
  return fromQString(lines_->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
}
bool CMarkerDlg::stop() const { return stop_->isChecked(); }

bool QtKivoDialogs::run(QDialog& dialog) {
  if (platform::ui::Application::isHeadless()) {
    std::fprintf(stderr, "Kivo: dialog \"%s\" cancelled: no display\n", dialog.windowTitle().toUtf8().constData());
    return false;
  }
  return dialog.exec() == QDialog::Accepted;
}

bool QtKivoDialogs::LogToFile(std::string& path, bool& daily) {
  CLogToFileDlg dialog(parent_, path, daily);
  if (!run(dialog)) return false;
  path = dialog.path();
  daily = dialog.daily();
  return true;
}

bool QtKivoDialogs::SaveTrigger(std::string& text, bool& clear) {
  CSaveTriggerDlg dialog(parent_, text, clear);
  if (!run(dialog)) return false;
  text = dialog.text();
  clear = dialog.clear();
  return true;
}

bool QtKivoDialogs::Marker(std::string& lines, bool& stopOnMark) {
  CMarkerDlg dialog(parent_, lines, stopOnMark);
  if (!run(dialog)) return false;
  lines = dialog.lines();
  stopOnMark = dialog.stop();
  return true;
}

bool QtKivoDialogs::SerialData(SerialDataOptions& options) {
  CSerDataDlg dialog(parent_, options);
  if (!run(dialog)) return false;
  options = dialog.options();
  return true;
}

void QtKivoDialogs::SaveFailed(const std::string& path) {
  const UiText text = {"The trace could not be saved to %s.", "Der Ablauf konnte nicht in %s gespeichert werden.",
                       "La trace n’a pas pu être enregistrée dans %s."};
  const std::string message = platform::formatTable(fromQString(uiText(text)), {path});
  platform::ui::messageBox(message, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
}

}  // namespace kivo
