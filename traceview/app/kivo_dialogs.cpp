/*
 * Builds Kivo's settings dialogs in Qt, runs them and queues failure notices for message boxes.
 * Each dialog constructor lays out its controls from the values passed in and tags the dialog and
 * its controls with numeric ids through objectName. After the runner reports OK, the caller reads
 * the answers back through the dialog's getters. The three dialogs that take typed text refuse OK
 * while a field holds a character outside Windows-1252. QtKivoDialogs creates one dialog per
 * request on the stack, runs it through runner_, and copies values back only on acceptance.
 * Notices go through notify, which keeps one waiting entry per kind and posts a single queued
 * showNotices; close ends this by writing what still waits to stderr.
 */
#include "kivo_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "foundation/path_utils.h"
#include "kivo_texts.h"
#include "platform/string_table.h"
#include "platform/table_text.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/typed_text.h"

namespace kivo {
namespace {

using platform::ui::fromQString;
using platform::ui::toQString;

// Each UiText holds the English, German and French text, in that order.
const UiText kOk = {"OK", "OK", "OK"};
const UiText kCancel = {"Cancel", "Abbrechen", "Annuler"};
const UiText kOutsideCharset = {
    "Only characters of the Western European character set (Windows-1252) can be stored here.\n"
    "Please type the text again without the other characters.",
    "Hier können nur Zeichen des westeuropäischen Zeichensatzes (Windows-1252) gespeichert werden.\n"
    "Bitte geben Sie den Text ohne die anderen Zeichen erneut ein.",
    "Seuls les caractères du jeu de caractères d’Europe occidentale (Windows-1252) peuvent être enregistrés "
    "ici.\nVeuillez saisir le texte de nouveau sans les autres caractères."};
// The first %s is filled with the path and the second with the reason, in the order SaveFailed
// passes them to formatTable.
const UiText kSaveFailed = {"The trace could not be saved to %s: %s.",
                            "Der Ablauf konnte nicht in %s gespeichert werden: %s.",
                            "La trace n’a pas pu être enregistrée dans %s : %s."};
const UiText kLoggingFailed = {
    "The trace is no longer logged to %s: the file cannot be written (its folder is missing, it may not be "
    "written, or the disk is full).",
    "Der Ablauf wird nicht mehr in %s protokolliert: Die Datei kann nicht geschrieben werden (ihr Ordner fehlt, "
    "sie darf nicht geschrieben werden oder der Datenträger ist voll).",
    "La trace n’est plus enregistrée dans %s : le fichier ne peut pas être écrit (son dossier manque, son "
    "écriture n’est pas permise ou le disque est plein)."};
const UiText kSettingsNotSaved = {
    "The settings could not be saved to %s. The change holds only until Kivo ends.",
    "Die Einstellungen konnten nicht in %s gespeichert werden. Die Änderung gilt nur, bis Kivo endet.",
    "Les paramètres n’ont pas pu être enregistrés dans %s. La modification ne vaut que jusqu’à la fin de Kivo."};

// A text that Windows-1252 cannot hold would be stored with "?" in place of its other
// characters: it is refused with a message, the field keeps it as typed, and the first such
// character is selected.
bool refusedOutsideCharset(QDialog& dialog) {
  // A null field means every field of the dialog fits Windows-1252.
  const platform::ui::FieldOutsideCp1252 found = platform::ui::findTextOutsideCp1252(dialog);
  if (found.field == nullptr) return false;
  platform::ui::messageBox(platform::ui::uiText1252(kOutsideCharset), platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
  // The box comes first, so the selection is seen once it closes; returning true makes the accept
  // overrides return before QDialog::accept, and the dialog stays open.
  platform::ui::showCharacterAt(*found.field, found.position);
  return true;
}

// The id is stored as decimal text in objectName; for example, 1000 becomes "1000".
QCheckBox* checkBox(QWidget* parent, int id, const UiText& text, bool checked) {
  auto* box = new QCheckBox(uiText(text), parent);
  box->setObjectName(QString::number(id));
  box->setChecked(checked);
  return box;
}

// OK (IDOK, 1) and Cancel (IDCANCEL, 2) at the bottom of a dialog.
void addButtons(QDialog* dialog, QVBoxLayout* layout) {
  // OK is named "1" and Cancel "2", and OK is the default button, so Return in a single-line field
  // presses it.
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
  // The filter is a list of name and pattern pairs separated by '|'. For "Text Log Files
  // (*.txt)|*.txt|All Files (*.*)|*.*||" the split gives six parts. The pairs (0,1) and (2,3) keep
  // their names, and the pair (4,5) is skipped because its name is empty. The result is "Text Log
  // Files (*.txt);;All Files (*.*)". Qt reads the patterns from the parentheses in each name, so
  // the pattern parts are not needed.
  QStringList names;
  const QStringList parts = toQString(filter).split(QLatin1Char('|'));
  // i + 1 < size takes only complete pairs; an unpaired last part is ignored.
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
  // The ids do not follow the layout order: the three options are 1000, 1003 and 1001 from top to
  // bottom.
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
  // The remaining comment here is given as written.
  example_->setFocusPolicy(Qt::NoFocus);  // a picture of the settings: Tab goes past it
  example_->setFont(QFont(QStringLiteral("Courier New"), 9));
  // Wide enough for the longest line of any example, so that no line wraps.
  example_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The width is measured over all 16 combinations of the four options, so the box never has to
  // grow as boxes are clicked. Bit 0 is showAscii, bit 1 hideBrackets, bit 2 showCtrlChar and bit
  // 3 newLine, in the member order that options() also uses. For example, combination 5 turns on
  // ASCII and control-character names only.
  int widest = 0;
  for (int combination = 0; combination < 16; ++combination) {
    const SerialDataOptions some{(combination & 1) != 0, (combination & 2) != 0, (combination & 4) != 0,
                                 (combination & 8) != 0};
    // The example separates lines with "\r\n", so each line is measured on its own.
    for (const QString& line : toQString(SerialDataExample(some)).split(QStringLiteral("\r\n"))) {
      widest = std::max(widest, example_->fontMetrics().horizontalAdvance(line));
    }
  }
  // The frame width is counted once on each side, the document margin once on each side, plus the
  // left and right contents margins and 4 pixels of slack.
  const int frame = 2 * (example_->frameWidth() + static_cast<int>(example_->document()->documentMargin())) +
                    example_->contentsMargins().left() + example_->contentsMargins().right() + 4;
  example_->setMinimumWidth(widest + frame);
  // The box is sized for two lines of text plus the frame and 4 pixels.
  example_->setMinimumHeight(example_->fontMetrics().lineSpacing() * 2 + frame + 4);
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
  // Called once here so that the initial state is consistent: "Hide brackets" is disabled and
  // cleared when "Show ASCII" is off, and the example is filled in.
  UpdateExample();
}

void CSerDataDlg::UpdateExample() {
  // The box is cleared before options() is read, so the example never shows hidden brackets
  // without ASCII. Qt emits clicked only for user clicks, not for setChecked, so this does not
  // call itself again.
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
  // Return must not add the text to the list either (it presses OK).
  platform::ui::keepTypedText(*text_);
  text_->setInsertPolicy(QComboBox::NoInsert);
  // The initial text is set as edit text, so the list holds no item of its own.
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

// For an editable combo box, currentText is the text in its edit field.
std::string CSaveTriggerDlg::text() const { return fromQString(text_->currentText()); }
bool CSaveTriggerDlg::clear() const { return clear_->isChecked(); }

void CSaveTriggerDlg::accept() {
  if (refusedOutsideCharset(*this)) return;
  QDialog::accept();
}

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
  // The dialog gets a fixed starting width of 480 pixels at its natural height, leaving room for
  // long paths.
  resize(480, sizeHint().height());
}

void CLogToFileDlg::OnBrowse() {
  // No overwrite question: the log is appended to, never replaced.
  const QString chosen =
      QFileDialog::getSaveFileName(this, windowTitle(), path_->text(), fileFilter(platform::strings().load(kStringLogFilter)),
                                   nullptr, QFileDialog::DontConfirmOverwrite);
  // An empty result means the file dialog was cancelled, and the path field keeps its text.
  if (chosen.isEmpty()) return;
  QString path = chosen;
  // When GetFileExtension finds no extension, ".txt" is appended; for example, "/logs/trace"
  // becomes "/logs/trace.txt", while "trace.log" is kept as it is.
  if (GetFileExtension(fromQString(chosen)).empty()) path += QStringLiteral(".txt");
  path_->setText(path);
}

std::string CLogToFileDlg::path() const { return fromQString(path_->text()); }
bool CLogToFileDlg::daily() const { return daily_->isChecked(); }

void CLogToFileDlg::accept() {
  if (refusedOutsideCharset(*this)) return;
  QDialog::accept();
}

CMarkerDlg::CMarkerDlg(QWidget* parent, const std::string& lines, bool stop) : QDialog(parent) {
  setUp(this, 112, {"Set Marker", "Markierung setzen", "Définir les marques"});
  auto* layout = new QVBoxLayout(this);
  lines_ = new QPlainTextEdit(this);
  lines_->setObjectName(QStringLiteral("1006"));
  lines_->setTabChangesFocus(true);
  // The editor works with "\n", so the stored "\r\n" line ends are turned into "\n" here; lines()
  // turns them back.
  lines_->setPlainText(toQString(lines).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  layout->addWidget(lines_);
  stop_ = checkBox(this, 1009, {"&Stop display on marker", "Anzeige bei Markierung &anhalten",
                                "&Arrêter l’affichage sur une marque"},
                   stop);
  layout->addWidget(stop_);
  addButtons(this, layout);
}

std::string CMarkerDlg::lines() const {
  // For example, the editor text "a\nb" is returned as "a\r\nb".
  return fromQString(lines_->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
}
bool CMarkerDlg::stop() const { return stop_->isChecked(); }

void CMarkerDlg::accept() {
  if (refusedOutsideCharset(*this)) return;
  QDialog::accept();
}

QtKivoDialogs::QtKivoDialogs()
    : runner_([](QDialog& dialog) {
        // With no display a modal exec could not be answered, so the dialog is reported as
        // cancelled and the caller keeps its values.
        if (platform::ui::Application::isHeadless()) {
          std::fprintf(stderr, "Kivo: dialog \"%s\" cancelled: no display\n", dialog.windowTitle().toUtf8().constData());
          return false;
        }
        return dialog.exec() == QDialog::Accepted;
      }) {}

// Closing here sends any notice still waiting to stderr instead of losing it.
QtKivoDialogs::~QtKivoDialogs() { close(); }

// path and daily are in/out parameters: they are changed only when the dialog is accepted, and
// left as they were on Cancel.
bool QtKivoDialogs::LogToFile(std::string& path, bool& daily) {
  CLogToFileDlg dialog(parent_, path, daily);
  if (!runner_(dialog)) return false;
  path = dialog.path();
  daily = dialog.daily();
  return true;
}

bool QtKivoDialogs::SaveTrigger(std::string& text, bool& clear) {
  CSaveTriggerDlg dialog(parent_, text, clear);
  if (!runner_(dialog)) return false;
  text = dialog.text();
  clear = dialog.clear();
  return true;
}

bool QtKivoDialogs::Marker(std::string& lines, bool& stopOnMark) {
  CMarkerDlg dialog(parent_, lines, stopOnMark);
  if (!runner_(dialog)) return false;
  lines = dialog.lines();
  stopOnMark = dialog.stop();
  return true;
}

bool QtKivoDialogs::SerialData(SerialDataOptions& options) {
  CSerDataDlg dialog(parent_, options);
  if (!runner_(dialog)) return false;
  options = dialog.options();
  return true;
}

void QtKivoDialogs::SaveFailed(const std::string& path, const std::string& reason) {
  // The text is built in Windows-1252, the same encoding notify and close later convert to UTF-8
  // for stderr.
  notify(Notice::SaveFailed, platform::formatTable(platform::ui::uiText1252(kSaveFailed), {path, reason}));
}

void QtKivoDialogs::LoggingFailed(const std::string& path) {
  notify(Notice::LoggingFailed, platform::formatTable(platform::ui::uiText1252(kLoggingFailed), {path}));
}

void QtKivoDialogs::SettingsNotSaved(const std::string& path) {
  notify(Notice::SettingsNotSaved, platform::formatTable(platform::ui::uiText1252(kSettingsNotSaved), {path}));
}

void QtKivoDialogs::ServicesMissing(const std::string& registeringProgram) {
  // The program name fills the %s of kStringServicesNotRegistered, the line that tells how to
  // register.
  notify(Notice::ServicesMissing, platform::tableText(kStringServicesNotRegistered, registeringProgram));
}

void QtKivoDialogs::notify(Notice kind, std::string text) {
  // After close, or with no Qt application, there is no event loop to show a box, so the text goes
  // straight to stderr.
  if (closed_ || QCoreApplication::instance() == nullptr) {
    std::fprintf(stderr, "Kivo: %s\n", platform::cp1252ToUtf8(text).c_str());
    return;
  }
  // Each kind has at most one waiting entry. A newer text of a kind already waiting replaces it in
  // place and keeps its position in the queue.
  const auto waiting = std::find_if(notices_.begin(), notices_.end(), [kind](const auto& n) { return n.first == kind; });
  if (waiting != notices_.end()) {
    waiting->second = std::move(text);
  } else {
    notices_.emplace_back(kind, std::move(text));
  }
  // An open box shows the rest when it closes.
  if (posted_ || showing_) return;
  posted_ = true;
  // The call runs from the event loop with context_ as its context object, so it is dropped if
  // QtKivoDialogs is destroyed before it runs.
  QMetaObject::invokeMethod(
      &context_,
      [this] {
        // posted_ is cleared first, so a notice arriving while the boxes are shown is left to the
        // running loop.
        posted_ = false;
        showNotices();
      },
      Qt::QueuedConnection);
}

void QtKivoDialogs::showNotices() {
  showing_ = true;
  // Each modal box runs a nested event loop, so notices added meanwhile land in the deque and are
  // shown in turn. closed_ stops the loop if close ran during a box.
  while (!notices_.empty() && !closed_) {
    // The text is moved out before the entry is popped, so a notify during the box cannot replace
    // the text being shown.
    const std::string text = std::move(notices_.front().second);
    notices_.pop_front();
    platform::ui::messageBox(text, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
  }
  showing_ = false;
}

void QtKivoDialogs::close() {
  // A second close does nothing, so the destructor may follow an explicit close.
  if (closed_) return;
  closed_ = true;
  for (const auto& notice : notices_) std::fprintf(stderr, "Kivo: %s\n", platform::cp1252ToUtf8(notice.second).c_str());
  // With the queue empty and closed_ set, a showing still queued finds nothing, and later notices
  // go straight to stderr.
  notices_.clear();
}

}  // namespace kivo
