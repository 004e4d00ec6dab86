/*
 * Builds the check-list dialog over an ActivationList. The constructor lays out the list, the
 * hidden reason label and the OK and Abbrechen buttons, adds the about command to the context
 * menu, then copies the list's rows into checkable items in the same order. accept() relies on
 * that order: item i is written back to row i before saving. Controls get numeric object names so
 * tests and the headless runner can find them. Message boxes take Windows-1252 text, so German
 * literals are converted first.
 */
#include "activation_dlg.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "about_dlg.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"
#include "program_icon.h"

namespace activate {
namespace {

using platform::ui::toQString;

constexpr const char* kCaption = "Kestrova Aktivierung";

// German texts of the messages, in UTF-8; the message service takes Windows-1252.
std::string german(const char* utf8) { return platform::utf8ToCp1252(utf8); }

// The id becomes the objectName; "1" and "2" are the ids tests look up for OK and Abbrechen.
QPushButton* button(QWidget* parent, const char* id, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(id));
  return b;
}

}  // namespace

CActivationDlg::CActivationDlg(const CIniFile& settings, QWidget* parent) : QDialog(parent), list_(settings) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(ProgramIcon());
  createControls();
  createAboutCommand();
  fillList();
}

void CActivationDlg::createControls() {
  checkList_ = new QListWidget(this);
  checkList_->setObjectName(QString::number(kListId));
  auto* label = new QLabel(QStringLiteral("&Filter:"), this);
  // With the buddy set, the &F mnemonic moves focus to the list.
  label->setBuddy(checkList_);
  QPushButton* ok = button(this, "1", QStringLiteral("OK"));
  ok->setDefault(true);
  QPushButton* cancel = button(this, "2", QStringLiteral("Abbrechen"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  reason_ = new QLabel(this);
  reason_->setObjectName(QStringLiteral("reason"));
  reason_->setWordWrap(true);
  reason_->setStyleSheet(QStringLiteral("color: #b00000"));
  // Shown only by fillList, when the list reports a problem.
  reason_->hide();

  auto* left = new QVBoxLayout;
  left->addWidget(label);
  left->addWidget(checkList_, 1);
  left->addWidget(reason_);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  auto* row = new QHBoxLayout;
  row->addLayout(left, 1);
  row->addLayout(buttons);
  setLayout(row);
  resize(320, 220);
}

void CActivationDlg::createAboutCommand() {
  // Qt reaches no window manager's system menu; the dialog's own context menu takes the entry.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  addAction(separator);
  about_ = new QAction(QStringLiteral("Inf&o über Tellamire..."), this);
  about_->setObjectName(QString::number(kAboutCommand));
  connect(about_, &QAction::triggered, this, &CActivationDlg::showAbout);
  addAction(about_);
}

void CActivationDlg::fillList() {
  for (const ActivationRow& row : list_.rows()) {
    auto* item = new QListWidgetItem(toQString(row.filter), checkList_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(row.active ? Qt::Checked : Qt::Unchecked);
    // The section number rides on the item because texts repeat (two Door rows), so the text alone
    // cannot map back to one section.
    item->setData(kMessageRole, row.message);
  }
  // Making row 0 current gives the keyboard a row for Space to toggle.
  if (checkList_->count() > 0) checkList_->setCurrentRow(0);
  if (list_.problem() != ListProblem::None) {
    reason_->setText(toQString(list_.problemText()));
    reason_->show();
  }
}

void CActivationDlg::showAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CActivationDlg::accept() {
  for (int i = 0; i < checkList_->count(); ++i) {
    // Assumes items and list rows match one to one in order; SetActive ignores an index past the
    // rows.
    list_.SetActive(static_cast<size_t>(i), checkList_->item(i)->checkState() == Qt::Checked);
  }
  const WriteResult result = list_.Save();
  writeFailed_ = !result.ok;
  if (!result.ok) {
    platform::ui::messageBox(german("Die Datei \"") + list_.configFile() +
                                 german("\" konnte nicht geschrieben werden: ") + result.reason + ".",
                             platform::ui::MB_OK | platform::ui::MB_ICONERROR, kCaption);
    // Returning without QDialog::accept keeps the dialog open with its result unchanged;
    // writeFailed_ carries the failure to the exit code.
    return;
  }
  // Rows whose section no longer carries the row's name were not written; after the warning the
  // dialog still closes as accepted.
  if (!result.skipped.empty()) {
    std::string names;
    for (const ActivationRow& row : result.skipped) {
      names += "\n" + row.filter + " (Message" + std::to_string(row.message) + ")";
    }
    platform::ui::messageBox(german("Die Konfiguration wurde inzwischen geändert. Nicht geschrieben wurde die "
                                    "Aktivierung von:") + names,
                             platform::ui::MB_OK | platform::ui::MB_ICONWARNING, kCaption);
  }
  QDialog::accept();
}

}  // namespace activate
