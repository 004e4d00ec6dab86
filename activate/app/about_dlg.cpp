/*
 * Builds the modal about box: the program icon at 32 pixels, a two-line label with name and
 * version, and a default OK button that accepts. All three sit in one row, with the text taking
 * the spare width.
 */
#include "about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "program_icon.h"

namespace activate {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(QStringLiteral("Info über Kestrova Aktivierung"));

  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  auto* text = new QLabel(QStringLiteral("Tellamire Version 5.0\nKestrova Aktivierung"), this);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  // The id "1" as object name lets tests find this OK button the same way they find the activation
  // dialog's.
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* row = new QHBoxLayout;
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(text, 1);
  row->addWidget(ok, 0, Qt::AlignTop);
  setLayout(row);
}

}  // namespace activate
