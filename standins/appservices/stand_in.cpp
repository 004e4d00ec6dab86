/*
 * Implements the services interface with Qt dialogs built on demand. Each dialog method builds its
 * dialog parented to the active window, owns it through a unique_ptr and passes it to run. run
 * hands it to the injected runDialog; failing that, it prints the dialog to stderr and rejects it
 * when the Qt platform has no display, and otherwise calls exec. Wording comes from the Text
 * triples, picked either from the language index the caller passes or from the locale variables.
 * HelpPath turns help names into file system paths, and ShowHelp opens them through the injected
 * opener or the platform's.
 */
#include "appservices/stand_in.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string_view>

#include "appservices/diagnostics.h"
#include "platform/shell.h"
#include "platform/shell_open.h"
#include "platform/text.h"

namespace appservices {
namespace {

using platform::HRESULT;
namespace fs = std::filesystem;

// Only three languages have dialog texts.
enum class Language { English, German, French };

struct Text {
  const char* en;
  const char* de;
  const char* fr;
  // Any language but German and French gets the English text.
  QString in(Language language) const {
    return QString::fromUtf8(language == Language::German ? de : language == Language::French ? fr : en);
  }
};

constexpr Text kLanguageCaption{"Language", "Sprache", "Langue"};
constexpr Text kLanguagePrompt{"Choose the language of the program:", "Wählen Sie die Sprache des Programms:",
                               "Choisissez la langue du programme :"};
constexpr Text kAboutCaption{"About %1", "Info über %1", "À propos de %1"};
constexpr Text kAboutBody{"Alarm-message gateway", "Alarmmeldungs-Gateway", "Passerelle de messages d’alarme"};
constexpr Text kVersion{"Version %1", "Version %1", "Version %1"};
constexpr Text kDiagnosticsCaption{"Diagnostics", "Diagnose", "Diagnostic"};
constexpr Text kSectionTitles[] = {
    {"Programs and libraries", "Programme und Bibliotheken", "Programmes et bibliothèques"},
    {"Configuration", "Konfiguration", "Configuration"},
    {"Registered classes", "Registrierte Klassen", "Classes enregistrées"},
    {"Open ports", "Geöffnete Schnittstellen", "Ports ouverts"},
};

// languageOfIndex relies on the order of the first three entries: 0 German, 1 English, 2 French.
// The other seven are offered in the list but have no dialog texts.
constexpr const char* kLanguageNames[] = {"Deutsch",    "English", "Français", "Italiano", "Español",
                                          "Nederlands", "Türkçe",  "日本語",   "Русский",  "中文"};

constexpr int kLanguageCount = static_cast<int>(std::size(kLanguageNames));

// The user's language, for the dialogs that are not told one.
Language userLanguage() {
  // The first variable that is set and non-empty decides, even when its first two letters name no
  // known language: LC_ALL=C together with LANG=de_DE gives English.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view code = std::string_view(value).substr(0, 2);
    return code == "de" ? Language::German : code == "fr" ? Language::French : Language::English;
  }
  return Language::English;
}

Language languageOfIndex(int index) {
  // Indices 3 to 9 and any index out of range fall back to the user's locale.
  return index == 0 ? Language::German : index == 2 ? Language::French : index == 1 ? Language::English : userLanguage();
}

bool headless() {
  const QString platform = QGuiApplication::platformName();
  // Both Qt platforms render nowhere, so exec would wait for input nobody can give.
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// Text of the system (Windows-1252) for the screen.
QString fromSystemText(const std::string& text) { return QString::fromStdString(platform::cp1252ToUtf8(text)); }

// "Kestrova" from "/opt/Quillane/Bin/Kestrova.EXE".
QString programTitle(const std::string& program) {
  // stem drops the folder and the last extension; when nothing is left, the product name is used
  // instead.
  const std::string name = fs::path(platform::cp1252ToUtf8(program)).stem().string();
  return QString::fromStdString(name.empty() ? std::string("Quillane") : name);
}

QDialog* newDialog(const QString& caption) {
  // activeWindow may be null, which makes the dialog a top-level window.
  auto* dialog = new QDialog(QApplication::activeWindow());
  dialog->setWindowTitle(caption);
  // Kept off because each caller owns the dialog through a unique_ptr; deletion on close would
  // free it while that pointer still holds it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  return dialog;
}

}  // namespace

QString LanguageName(int index) {
  // An out-of-range index, such as an unknown current language passed to SelectLanguage, gives an
  // empty name instead of reading past the table.
  if (index < 0 || index >= kLanguageCount) return {};
  return QString::fromUtf8(kLanguageNames[index]);
}

StandIn::StandIn(Options options) : options_(std::move(options)) {}

int StandIn::run(QDialog& dialog, const QString& plainText, const char* closedWith) {
  // The injected runner is asked first, so tests can answer dialogs even on the offscreen
  // platform.
  if (options_.runDialog) return options_.runDialog(dialog);
  if (headless()) {
    // Nobody could answer: the dialog is told on stderr, one line, and closed at once.
    QString text = plainText.trimmed();
    // Newlines become " | ", so even a multi-line diagnostics report stays on one stderr line.
    text.replace(QLatin1Char('\n'), QLatin1String(" | "));
    std::fprintf(stderr, "[appservices] %s: %s -> %s\n", dialog.windowTitle().toUtf8().constData(),
                 text.toUtf8().constData(), closedWith);
    // Rejected matches the button named in closedWith, so callers see the same result as when a
    // user cancels.
    return QDialog::Rejected;
  }
  return dialog.exec();
}

// The flags argument is ignored. Every widget is created with the dialog as parent, so the
// unique_ptr deletes them along with it.
HRESULT StandIn::SelectLanguage(int32_t current, int32_t, int32_t& chosen) {
  const Language language = languageOfIndex(current);
  std::unique_ptr<QDialog> dialog(newDialog(kLanguageCaption.in(language)));
  dialog->setObjectName(QStringLiteral("SelectLanguage"));
  auto* layout = new QVBoxLayout(dialog.get());
  layout->addWidget(new QLabel(kLanguagePrompt.in(language), dialog.get()));
  auto* list = new QListWidget(dialog.get());
  list->setObjectName(QStringLiteral("Languages"));
  for (int i = 0; i < kLanguageCount; ++i) list->addItem(LanguageName(i));
  // A current index outside the list leaves no row selected.
  if (current >= 0 && current < kLanguageCount) list->setCurrentRow(current);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog.get());
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  // A double-click accepts just as OK does, with the clicked row already current.
  QObject::connect(list, &QListWidget::itemDoubleClicked, dialog.get(), &QDialog::accept);
  layout->addWidget(buttons);

  // Preset so that Cancel, a headless run or an accept without a selected row all return the
  // current index unchanged: current 2 cancelled gives 2.
  chosen = current;
  // For current 1 in English this reads "Choose the language of the program: English".
  const QString shown = kLanguagePrompt.in(language) + QLatin1Char(' ') + LanguageName(current);
  if (run(*dialog, shown, "Cancel") == QDialog::Accepted && list->currentRow() >= 0) chosen = list->currentRow();
  return platform::S_OK;
}

HRESULT StandIn::ShowAbout(const std::string& program, const std::string& text) {
  const Language language = userLanguage();
  const QString title = programTitle(program);
  std::unique_ptr<QDialog> dialog(newDialog(kAboutCaption.in(language).arg(title)));
  dialog->setObjectName(QStringLiteral("About"));
  auto* layout = new QVBoxLayout(dialog.get());
  // The title is HTML-escaped because the label renders rich text; the caller's text is escaped
  // below for the same reason.
  QString body = QStringLiteral("<b>%1</b><br>%2<br>%3<br><br>Quillane &middot; Qt %4")
                     .arg(title.toHtmlEscaped(), kAboutBody.in(language),
                          kVersion.in(language).arg(QStringLiteral(QUILLANE_VERSION)), QString::fromLatin1(qVersion()));
  // "#103!" and the like name a picture of the caller's resources, which we do not have; any
  // other text is shown as it stands.
  if (!text.empty() && text.front() != '#') body += QStringLiteral("<br><br>") + fromSystemText(text).toHtmlEscaped();
  auto* label = new QLabel(body, dialog.get());
  label->setObjectName(QStringLiteral("AboutText"));
  layout->addWidget(label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog.get());
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
  layout->addWidget(buttons);
  // The headless line gives only the title and version, not the whole body.
  run(*dialog, title + QLatin1Char(' ') + kVersion.in(language).arg(QStringLiteral(QUILLANE_VERSION)), "OK");
  return platform::S_OK;
}

// The text argument is ignored; the report is gathered fresh on each call.
HRESULT StandIn::ShowDiagnostics(const std::string&) {
  const Language language = userLanguage();
  std::vector<DiagnosticsSection> sections = CollectDiagnostics();
  // The Qt version goes at the end of the first section, the programs and libraries.
  if (!sections.empty()) sections.front().lines.push_back(std::string("Qt ") + qVersion());
  // Titles are swapped by position, so this relies on CollectDiagnostics returning its sections in
  // the order of kSectionTitles; bounding by both sizes leaves any extra section untranslated
  // instead of indexing past the table.
  for (size_t i = 0; i < sections.size() && i < std::size(kSectionTitles); ++i)
    sections[i].title = kSectionTitles[i].in(language).toStdString();
  const QString text = QString::fromStdString(DiagnosticsText(sections));

  std::unique_ptr<QDialog> dialog(newDialog(kDiagnosticsCaption.in(language)));
  dialog->setObjectName(QStringLiteral("Diagnostics"));
  auto* layout = new QVBoxLayout(dialog.get());
  auto* view = new QPlainTextEdit(text, dialog.get());
  view->setObjectName(QStringLiteral("DiagnosticsText"));
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  // A fixed-width font and no wrapping keep the two-blank indentation of each line aligned.
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(view);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog.get());
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  layout->addWidget(buttons);
  dialog->resize(720, 480);
  run(*dialog, text, "Close");
  return platform::S_OK;
}

std::string StandIn::HelpPath(const std::string& helpFile) const {
  // Names inside the system are Windows-1252; the file system's are UTF-8.
  std::string file = platform::cp1252ToUtf8(helpFile);
  for (char& c : file) {
    // The caller's backslash separators become slashes, so "Sub\Index.htm" turns into
    // "Sub/Index.htm".
    if (c == '\\') c = '/';
  }
  // An empty name and an absolute path are returned as they stand; the help folder applies only to
  // relative names.
  if (file.empty() || file.front() == '/') return file;
  std::string folder = platform::cp1252ToUtf8(options_.helpFolder);
  // Two parent_path steps go from the program file to its folder's parent: for /opt/App/Bin/prog
  // the folder is /opt/App/Help, and "Sub\Index.htm" resolves to /opt/App/Help/Sub/Index.htm.
  if (folder.empty()) folder = (fs::path(platform::programPath()).parent_path().parent_path() / "Help").string();
  // lexically_normal only rewrites the text, collapsing "." and ".." without touching the disk.
  return (fs::path(folder) / file).lexically_normal().string();
}

HRESULT StandIn::ShowHelp(const std::string& helpFile) {
  const std::string path = HelpPath(helpFile);
  std::error_code error;
  // A missing file, a folder or an empty name is refused before any opener is called.
  if (path.empty() || !fs::is_regular_file(path, error)) return platform::E_INVALIDARG;
  const int opened = options_.openDocument ? options_.openDocument(path) : platform::openDocument(path, {});
  if (opened == 0) return platform::S_OK;
  // 0 means opened and kNoAssociation means no viewer handles the type; any other value, an errno,
  // becomes E_FAIL.
  return opened == platform::kNoAssociation ? E_NOTIMPL : platform::E_FAIL;
}

}  // namespace appservices
