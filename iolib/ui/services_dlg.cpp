/*
 * Shows and edits the configured I/O services, one list row per slot in slot order, so a row index
 * is also a slot and a handle is that slot shifted into the top byte. Actions that need a driver
 * load it through the host for that slot, use the handle and free it again. Adding installs the
 * chosen file, unless an existing one is kept, and fills the first empty slot. Removing moves the
 * later names up one slot, so the names stay packed and match the rows.
 */
#include "services_dlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

#include "dialog_host.h"
#include "foundation/number_utils.h"
#include "iolib/io_service.h"
#include "pendra_setup_dlg.h"
#include "pendra_ui_text.h"
#include "platform/shell_open.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/typed_text.h"
#include "service_test_dlg.h"

namespace pendra::ui {
namespace {

using platform::ui::fromQString;
using platform::ui::toQString;

// Size of the display name buffer given to probeDriverName, terminator included.
constexpr int kNameBuffer = 80;
constexpr uint32_t kSlotShift = 24;
constexpr int kInvalidConfiguration = 4;

// Slot 1 gives 0x01000000; the low 24 bits stay 0.
uint32_t handleOf(size_t slot) { return static_cast<uint32_t>(slot) << kSlotShift; }

void tell(const char* utf8, uint32_t icon = platform::ui::MB_ICONINFORMATION) {
  // Texts are converted to Windows-1252 for the message service.
  platform::ui::messageBox(cp1252(utf8), platform::ui::MB_OK | icon);
}

bool ask(const char* utf8, uint32_t defaultButton) {
  // Only Yes gives true; defaultButton picks which answer Enter takes.
  return platform::ui::messageBox(cp1252(utf8), platform::ui::MB_YESNO | platform::ui::MB_ICONQUESTION | defaultButton) ==
         platform::ui::IDYES;
}

// The file name of a chosen path, with its extension: the name the service list stores.
std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

CServicesDlg::CServicesDlg(DialogHost& host, QWidget* parent) : QDialog(parent), host_(host) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(qt("Einstellungen I/O-Services"));
  createControls();
  fillList();
  // Selecting the first row makes the buttons reflect a service at once.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  UpdateButtons();
}

void CServicesDlg::createControls() {
  list_ = new QTreeWidget(this);
  list_->setObjectName("1001");
  list_->setColumnCount(3);
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setAllColumnsShowFocus(true);
  // The original's tab stops at 50 and 140 dialog units.
  list_->setColumnWidth(0, 90);
  list_->setColumnWidth(1, 150);
  auto* label = new QLabel(qt("&Service:"), this);
  label->setBuddy(list_);
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnProperties(); });

  // A null handler marks Schließen, the default button, which accepts the dialog.
  const struct {
    int id;
    const char* text;
    void (CServicesDlg::*handler)();
  } buttons[] = {
      {1, "Schließen", nullptr},           {6, "Ein&stellungen...", &CServicesDlg::OnSettings},
      {3, "&Hinzufügen...", &CServicesDlg::OnAdd}, {4, "Ent&fernen", &CServicesDlg::OnRemove},
      {1018, "&Hilfe", &CServicesDlg::OnHelp},  {5, "&Eigenschaften", &CServicesDlg::OnProperties},
      {7, "&Test", &CServicesDlg::OnTest},
  };
  auto* column = new QVBoxLayout;
  for (const auto& b : buttons) {
    auto* push = new QPushButton(qt(b.text), this);
    push->setObjectName(QString::number(b.id));
    if (b.handler == nullptr) {
      push->setDefault(true);
      connect(push, &QPushButton::clicked, this, &QDialog::accept);
    } else {
      connect(push, &QPushButton::clicked, this, b.handler);
    }
    column->addWidget(push);
  }
  column->addStretch(1);

  auto* left = new QVBoxLayout;
  left->addWidget(label);
  left->addWidget(list_, 1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(column);
  resize(520, 260);
}

// Finds the button by the object name createControls gave it from its id.
QPushButton& CServicesDlg::button(int id) { return *findChild<QPushButton*>(QString::number(id)); }

void CServicesDlg::fillList() {
  // Rows are added in slot order up to the first empty name, so a gap would hide every later slot.
  for (size_t slot = 0; slot < DialogHost::kSlots && !host_.serviceName(slot).empty(); ++slot) addLine(slot);
}

void CServicesDlg::addLine(size_t slot) {
  const std::string name = host_.serviceName(slot);
  const std::string file = host_.driverFile(name);
  char display[kNameBuffer] = "";
  std::string shown = cp1252("<Fehler>");
  // A driver whose name cannot be probed shows <Fehler>, and its slot is marked failed, which
  // keeps Eigenschaften disabled.
  if (host_.probeDriverName(file, display, kNameBuffer)) {
    shown = display;
  } else {
    host_.setFailed(slot);
  }
  auto* item = new QTreeWidgetItem(list_);
  item->setText(0, toQString(name));
  item->setText(1, toQString(shown));
  // The third column holds the driver file's FileVersion string.
  item->setText(2, toQString(GetFileVersionString(file, "FileVersion")));
}

int CServicesDlg::selectedSlot() const {
  QTreeWidgetItem* current = list_->currentItem();
  // The row index is the slot; -1 means no row is selected.
  return current == nullptr ? -1 : list_->indexOfTopLevelItem(current);
}

void CServicesDlg::UpdateButtons() {
  const int slot = selectedSlot();
  // Eigenschaften, Test, Hilfe and Entfernen need a selected row; Eigenschaften and Hilfe are
  // narrowed further below.
  for (int id : {5, 7, 1018, 4}) button(id).setEnabled(slot >= 0);
  if (slot < 0) return;
  const auto s = static_cast<size_t>(slot);
  bool properties = false;
  // The driver is loaded only to ask for its info and is freed again; Eigenschaften needs a
  // successful load, no failed mark and the config dialog flag.
  if (host_.loadDriver(s)) {
    properties = !host_.failed(s) && (host_.serviceGetInfo(handleOf(s)) & IoServiceInfoHasConfigDialog) != 0;
    host_.freeDriver(s);
  }
  button(5).setEnabled(properties);
  // Hilfe is enabled only when the service's help file exists.
  button(1018).setEnabled(std::filesystem::exists(host_.helpFile(host_.serviceName(s))));
}

void CServicesDlg::OnAdd() {
  const std::string path = chooseFile_(this);
  // An empty path means no file was chosen.
  if (path.empty()) return;
  const std::string name = fileNameOf(path);
  // Services are compared by file name with its extension, over every slot.
  for (size_t slot = 0; slot < DialogHost::kSlots; ++slot) {
    if (host_.serviceName(slot) == name) {
      tell("Der ausgewählte Service ist bereits installiert.");
      return;
    }
  }
  bool copy = true;
  bool replace = false;
  // When a driver for this file is already installed, No keeps it: nothing is copied and only the
  // name is added.
  if (host_.serviceInstalled(path)) {
    replace = ask("Ein Treiber für den ausgewählten Service existiert bereits. Soll dieser Treiber mit dem neuen "
                  "ersetzt werden ?",
                  platform::ui::MB_DEFBUTTON1);
    copy = replace;
  }
  if (copy) {
    const int result = host_.install(path, replace);
    reportInstall(result, replace);
    // A failed install ends here, before any slot is changed.
    if (result != 0) return;
  }
  size_t slot = 0;
  while (slot < DialogHost::kSlots && !host_.serviceName(slot).empty()) ++slot;
  if (slot == DialogHost::kSlots) {
    tell("Es ist bereits die maximale Anzahl Treiber installiert.", platform::ui::MB_ICONWARNING);
  } else {
    host_.setServiceName(slot, name);
    addLine(slot);
    list_->setCurrentItem(list_->topLevelItem(static_cast<int>(slot)));
  }
  UpdateButtons();
}

void CServicesDlg::reportInstall(int result, bool replace) {
  constexpr uint32_t error = platform::ui::MB_ICONERROR;
  switch (result) {
    case 0: tell("Der Treiber wurde erfolgreich installiert."); break;
    case 1: tell("Die Datei des Treibers konnte nicht gelesen werden.", error); break;
    case 2: tell("Die ausgewählte Datei ist kein Treiber für einen I/O-Service.", error); break;
    // Result 3 means already installed; when replacing, it is reported as the failed replacement
    // of case 5.
    case 3:
      if (!replace) {
        tell("Der angegebene Treiber ist bereits installiert.", error);
        break;
      }
      [[fallthrough]];
    case 5: tell("Der bereits installierte Treiber konnte nicht ersetzt werden.", error); break;
    case 4: tell("Die Datei des Treibers konnte nicht erzeugt werden.", error); break;
    case 6: tell("Die Quelldatei konnte nicht gelesen werden.", error); break;
    case 7: tell("Die Zieldatei konnte nicht geschrieben werden.", error); break;
    case 8: tell("Zu wenig Speicher um den Treiber zu installieren.", error); break;
    // Other codes show no message.
    default: break;
  }
}

void CServicesDlg::OnRemove() {
  const int slot = selectedSlot();
  if (slot < 0) return;
  // The row goes first, and the name is read before the loop below overwrites its slot.
  delete list_->takeTopLevelItem(slot);
  const std::string name = host_.serviceName(static_cast<size_t>(slot));
  if (ask("Soll der Treiber von der Festplatte gelöscht werden ?.", platform::ui::MB_DEFBUTTON2)) host_.uninstall(name);
  // Each later name moves up one slot and the last slot is emptied; removing slot 1 of A, B, C
  // leaves A, C and empty slots.
  for (size_t s = static_cast<size_t>(slot); s + 1 < DialogHost::kSlots; ++s) {
    host_.setServiceName(s, host_.serviceName(s + 1));
  }
  host_.setServiceName(DialogHost::kSlots - 1, "");
  const int count = list_->topLevelItemCount();
  // The same row index stays selected, or the last row when the removed one was last.
  if (count > 0) list_->setCurrentItem(list_->topLevelItem(std::min(slot, count - 1)));
  UpdateButtons();
}

void CServicesDlg::OnProperties() {
  const int slot = selectedSlot();
  // A double-click also ends here when Eigenschaften is disabled.
  if (slot < 0 || !button(5).isEnabled()) return;
  const auto s = static_cast<size_t>(slot);
  if (!host_.loadDriver(s)) return;
  // The driver's configuration call gets this dialog, as an HWND__ pointer, for its parent window.
  host_.serviceConfig(handleOf(s), reinterpret_cast<HWND__*>(static_cast<QWidget*>(this)));
  host_.freeDriver(s);
}

void CServicesDlg::OnTest() {
  const int slot = selectedSlot();
  if (slot < 0) return;
  const auto s = static_cast<size_t>(slot);
  // The wait cursor covers only the load and is gone before any message.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool loaded = host_.loadDriver(s);
  QApplication::restoreOverrideCursor();
  if (!loaded) {
    tell("Der Service konnte nicht geladen werden", platform::ui::MB_ICONERROR);
    return;
  }
  const uint32_t handle = handleOf(s);
  if (host_.serviceOpen(handle) != 0) {
    std::string text = cp1252("Der Testbetrieb konnte nicht gestartet werden");
    // State 4 adds the reason on a second line.
    if (host_.serviceState(handle) == kInvalidConfiguration) text += "\r\n" + cp1252("Ungültige Konfiguration.");
    platform::ui::messageBox(text, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
  } else {
    // The test dialog runs modal; the service is closed after it, and the driver is freed in both
    // branches.
    CServiceTestDlg test(host_, handle, this);
    test.exec();
    host_.serviceClose(handle);
  }
  host_.freeDriver(s);
}

void CServicesDlg::OnHelp() {
  const int slot = selectedSlot();
  if (slot < 0) return;
  const std::string help = host_.helpFile(host_.serviceName(static_cast<size_t>(slot)));
  // A missing help file is passed over.
  if (std::filesystem::exists(help)) platform::openDocument(help, {});
}

void CServicesDlg::OnSettings() {
  CPendraSetupDlg setup(host_);  // without a parent window, as the original
  setup.exec();
}

std::string CServicesDlg::ChooseDriverFile(QWidget* parent) {
  QFileDialog dialog(parent, qt("I/O-Service installieren"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  // A name typed without an extension gets .ios.
  dialog.setDefaultSuffix("ios");
  dialog.setNameFilters({qt("I/O-Services (*.ios *.IOS)"), qt("Bibliotheken (*.dll *.DLL *.so)"),
                         qt("Alle Dateien (*)")});
  // Cancel, or no selected file, gives an empty path.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString path = dialog.selectedFiles().front();
  // Names are kept as Windows-1252: another character would become "?", and the driver would be
  // looked for under a name it does not have.
  if (platform::ui::firstOutsideCp1252(path) >= 0) {
    tell("Der Pfad der gewählten Datei enthält Zeichen außerhalb des westeuropäischen Zeichensatzes "
         "(Windows-1252). Bitte wählen Sie eine Datei, deren Pfad nur solche Zeichen enthält.",
         platform::ui::MB_ICONWARNING);
    return {};
  }
  return fromQString(path);
}

}  // namespace pendra::ui
