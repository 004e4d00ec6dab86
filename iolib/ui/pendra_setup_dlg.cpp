/*
 * Builds the filter time dialog: two editable combo boxes start with the host's current delay and
 * hold times. OK parses both texts and hands them to the host before closing, and Abbrechen only
 * closes. Here the values are limited to 32 bits and nothing more.
 */
#include "pendra_setup_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "dialog_host.h"
#include "pendra_ui_text.h"
#include "platform/ui/typed_text.h"

namespace pendra::ui {
namespace {

// strtol with base 0, saturated to 32 bits: "0x3E8" and "01750" are 1000 as well.
int32_t parseTime(const QString& text) {
  // Surrounding blanks are trimmed; strtol stops at the first character it cannot use, so "250 ms"
  // gives 250 and text without a leading number gives 0.
  const std::string bytes = text.trimmed().toStdString();
  const long value = std::strtol(bytes.c_str(), nullptr, 0);
  // Where long is 64 bits, "5000000000" parses whole and is clamped to 2147483647.
  return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

CPendraSetupDlg::CPendraSetupDlg(DialogHost& host, QWidget* parent) : QDialog(parent), host_(host) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(qt("Pendra Einstellungen"));
  // The object names 1056 and 1055 are the control ids the boxes are known by.
  delay_ = timeBox("1056", host.delayTime());
  hold_ = timeBox("1055", host.holdTime());

  auto* group = new QGroupBox(qt("Verzögerung für Eingänge"), this);
  auto* form = new QFormLayout(group);
  auto* delayLabel = new QLabel(qt("&Einschaltverzögerung (Millisekunden):"), group);
  delayLabel->setBuddy(delay_);
  auto* holdLabel = new QLabel(qt("&Ausschaltverzögerung (Millisekunden):"), group);
  holdLabel->setBuddy(hold_);
  form->addRow(delayLabel, delay_);
  form->addRow(holdLabel, hold_);
  form->addRow(new QLabel(qt("Bereich 20..60000 ms ± 20 ms"), group));

  auto* ok = new QPushButton(qt("OK"), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* cancel = new QPushButton(qt("Abbrechen"), this);
  cancel->setObjectName("2");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
}

QComboBox* CPendraSetupDlg::timeBox(const char* id, int32_t value) {
  auto* box = new QComboBox(this);
  box->setObjectName(id);
  box->setEditable(true);
  // Typed text is never added to the list as a new entry.
  box->setInsertPolicy(QComboBox::NoInsert);
  platform::ui::keepTypedText(*box);  // a typed 500 is not completed to the entry 5000
  box->addItems({"1000", "2000", "5000", "10000"});
  const QString text = QString::number(value);
  const int entry = box->findText(text, Qt::MatchExactly);
  // A value among the entries selects it, as 2000 does; any other, such as 250, leaves no entry
  // selected and shows the number as edit text.
  if (entry >= 0) {
    box->setCurrentIndex(entry);
  } else {
    box->setCurrentIndex(-1);
    box->setEditText(text);
  }
  return box;
}

void CPendraSetupDlg::accept() {
  // An editable box's currentText is its edit text, so typed values are read as they stand; both
  // are stored before the dialog closes.
  host_.setDelayTime(parseTime(delay_->currentText()));
  host_.setHoldTime(parseTime(hold_->currentText()));
  QDialog::accept();
}

}  // namespace pendra::ui
