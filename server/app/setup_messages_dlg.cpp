/*
 * Shows the message filters as a check list and edits them through a MessagesSetupModel that holds
 * the dialog's own copy of the messages. Every button handler changes the model first, then
 * rebuild() refills the whole list from it, so the list is only ever a view of the model. The
 * rebuilding_ flag keeps the list's own row and check signals from writing back into the model
 * while it is being refilled. CTabbedCheckListBox paints each row itself, and run() hands the
 * model's messages back to the caller only on OK.
 */
#include "setup_messages_dlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "message_editor_dlg.h"
#include "platform/ui/qt_text.h"
#include "port_list_dlg.h"
#include "setup_dialog_parts.h"

namespace kestrova {
namespace {

using namespace dialogs;
using platform::ui::toQString;

constexpr UiText kTitle{"Messages Setup", "Meldungsfilter einrichten", "Configuration des filtres de messages"};
constexpr UiText kNameHeading{"Name", "Name", "Nom"};
constexpr UiText kFilterHeading{"Filter", "Filter", "Filtre"};
constexpr UiText kUp{"&Up", "Nach &oben", "&Monter"};
constexpr UiText kDown{"D&own", "Nach &unten", "&Descendre"};

}  // namespace

// Paints the text first, to the right of a square as wide as the row is high, then the check box
// in that square, then a focus frame over the whole row when the item has focus.
void CTabbedCheckListBox::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Saving here and restoring at the end keeps pen, brush and clip changes from leaking into the
  // next item the view paints.
  painter->save();
  QRect text = option.rect;
  // Example: a 20-pixel row whose left edge is at 0 starts its text at 20, leaving 0 to 19 for the
  // check box.
  text.setLeft(option.rect.left() + option.rect.height());
  DrawTabbedItem(painter, option, text, QStringLiteral(" ") + index.data(Qt::DisplayRole).toString(), kTabStop);
  // The check box takes a square as high as the item at the left.
  const int side = option.rect.height();
  QStyleOptionButton check;
  // Shrinking by 2 on each side keeps the indicator inside the row; a 20-pixel row gives a 16 by
  // 16 box starting 2 pixels in from the row's corner.
  check.rect = QRect(option.rect.left(), option.rect.top(), side, side).adjusted(2, 2, -2, -2);
  // The state is read from the index's check role, so the painted box follows both setCheckState
  // in rebuild and clicks by the user.
  check.state = QStyle::State_Enabled |
                (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
  QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter);
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.rect = option.rect;
    focus.palette = option.palette;
    QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter);
  }
  painter->restore();
}

CSetupMessagesDlg::CSetupMessagesDlg(QWidget* parent, const core::CMessageArray& messages,
                                     core::PagingQuery pagingServer)
    : QDialog(parent), model_(messages), pagingServer_(std::move(pagingServer)) {
  setObjectName(objectId(kDialogId));
  setWindowTitle(uiText(kTitle));
  list_ = new QListWidget(this);
  list_->setObjectName(objectId(1000));
  // The delegate's parent is the list, so it is destroyed together with the list.
  list_->setItemDelegate(new CTabbedCheckListBox(list_));
  list_->setMinimumSize(420, 220);
  auto* newButton = pushButton(this, 3, kNew);
  edit_ = pushButton(this, 4, kEdit);
  delete_ = pushButton(this, 5, kDelete);
  up_ = pushButton(this, 6, kUp);
  down_ = pushButton(this, 7, kDown);

  // The check box is a square as high as an item, left of the text.
  layOutListDialog(this, list_, CTabbedCheckListBox::kTabStop + list_->fontMetrics().height(), kNameHeading, kFilterHeading,
                   {newButton, edit_, delete_, up_, down_});

  connect(newButton, &QPushButton::clicked, this, &CSetupMessagesDlg::OnNew);
  connect(edit_, &QPushButton::clicked, this, &CSetupMessagesDlg::OnEdit);
  connect(delete_, &QPushButton::clicked, this, &CSetupMessagesDlg::OnDelete);
  connect(up_, &QPushButton::clicked, this, &CSetupMessagesDlg::OnUp);
  connect(down_, &QPushButton::clicked, this, &CSetupMessagesDlg::OnDown);
  // A double click takes the same path as the Edit button, including its return when nothing is
  // selected.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
  // clear() and the refill in rebuild emit this signal, and without the guard the model would take
  // those passing rows as its selection.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (rebuilding_) return;
    model_.Select(row);
    updateButtons();
  });
  connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // Rows map to model entries by index, so the list must keep exactly the model's order; rebuild
    // guarantees this by refilling in that order.
    if (!rebuilding_) model_.SetChecked(list_->row(item), item->checkState() == Qt::Checked);
  });
  rebuild();
}

// The guard is dropped before updateButtons, so the buttons are computed from the selection that
// setCurrentRow has just restored.
void CSetupMessagesDlg::rebuild() {
  rebuilding_ = true;
  list_->clear();
  for (int i = 0; i < model_.count(); ++i) {
    auto* item = new QListWidgetItem(toQString(model_.ItemText(i)), list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(model_.IsChecked(i) ? Qt::Checked : Qt::Unchecked);
  }
  // A model selection of -1 leaves the list with no current row.
  list_->setCurrentRow(model_.selection());
  rebuilding_ = false;
  updateButtons();
}

void CSetupMessagesDlg::updateButtons() {
  // Which buttons apply is decided by the model; the dialog only copies the four states onto its
  // buttons.
  const setup::ListButtons states = model_.Buttons();
  edit_->setEnabled(states.edit);
  delete_->setEnabled(states.remove);
  up_->setEnabled(states.up);
  down_->setEnabled(states.down);
}

void CSetupMessagesDlg::OnNew() {
  setup::MessageEditorValues values;
  // A cancelled editor leaves the model untouched; on OK the values are applied to a default
  // CMessage, which the model then inserts.
  if (!CEditMessageDlg::run(this, pagingServer_, values)) return;
  core::CMessage message;
  values.applyTo(message);
  model_.InsertNew(std::move(message));
  rebuild();
}

void CSetupMessagesDlg::OnEdit() {
  if (model_.selection() < 0) return;
  setup::MessageEditorValues values = setup::MessageEditorValues::of(model_.message(model_.selection()));
  if (!CEditMessageDlg::run(this, pagingServer_, values)) return;
  // The values are applied to a fresh copy of the selected message, so any field the editor does
  // not carry keeps its current value in the replacement.
  core::CMessage edited = model_.message(model_.selection());
  values.applyTo(edited);
  model_.ReplaceSelected(edited);
  rebuild();
}

void CSetupMessagesDlg::OnDelete() {
  // After each model change the list is rebuilt so that it shows the new order and the new
  // selection.
  model_.DeleteSelected();
  rebuild();
}

void CSetupMessagesDlg::OnUp() {
  model_.MoveUp();
  rebuild();
}

void CSetupMessagesDlg::OnDown() {
  model_.MoveDown();
  rebuild();
}

// Edits stay in the dialog's model until OK; on Cancel result is left as it was, and on OK it
// receives the model's messages.
bool CSetupMessagesDlg::run(QWidget* parent, const core::CMessageArray& messages,
                            const core::PagingQuery& pagingServer, core::CMessageArray& result) {
  CSetupMessagesDlg dialog(parent, messages, pagingServer);
  if (runModal(dialog) != QDialog::Accepted) return false;
  result = dialog.model_.TakeMessages();
  return true;
}

}  // namespace kestrova
