/*
 * Serves as the base for list setup dialogs: a QListWidget drawn by TabbedItemDelegate with one
 * tab stop, plus New, Edit and Delete buttons. A subclass implements OnNew and OnEdit and gives
 * its setup::PortList through setList before the first rebuild. rebuild() copies the model's item
 * texts and selection into the widget. A row change by the user is passed to the model's Select,
 * except while rebuild() itself is changing the rows.
 */
#include "port_list_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/qt_text.h"
#include "setup_dialog_parts.h"

namespace kestrova {
namespace {

using namespace dialogs;

constexpr UiText kNameHeading{"Name", "Name", "Nom"};

}  // namespace

// The background uses the highlight colour for a selected item and the base colour otherwise.
// Wrapping is off, so text longer than the area is cut off rather than moved to a second line.
void DrawTabbedItem(QPainter* painter, const QStyleOptionViewItem& option, const QRect& textArea, const QString& text,
                    int tabStop) {
  const bool selected = option.state & QStyle::State_Selected;
  painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
  QTextOption format(Qt::AlignLeft | Qt::AlignVCenter);
  format.setTabStopDistance(tabStop);
  format.setWrapMode(QTextOption::NoWrap);
  painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
  painter->setFont(option.font);
  painter->drawText(QRectF(textArea), text, format);
}

void TabbedItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  // The text starts 2 pixels inside the item's left edge.
  DrawTabbedItem(painter, option, option.rect.adjusted(2, 0, 0, 0), index.data(Qt::DisplayRole).toString(), tabStop_);
  painter->restore();
}

PortListDlg::PortListDlg(QWidget* parent, int dialogId, const UiText& title, const UiText& secondHeading)
    : QDialog(parent) {
  setObjectName(objectId(dialogId));
  setWindowTitle(uiText(title));
  list_ = new QListWidget(this);
  list_->setObjectName(objectId(1000));
  // The tab stop is converted from dialog units to pixels, and the list is at least three tab
  // stops wide.
  const int tabStop = dialogUnitsToPixels(this, kTabStopDialogUnits);
  list_->setItemDelegate(new TabbedItemDelegate(list_, tabStop));
  list_->setMinimumSize(tabStop * 3, 200);
  auto* newButton = pushButton(this, 3, kNew);
  edit_ = pushButton(this, 4, kEdit);
  delete_ = pushButton(this, 5, kDelete);

  layOutListDialog(this, list_, tabStop, kNameHeading, secondHeading, {newButton, edit_, delete_});

  connect(newButton, &QPushButton::clicked, this, [this] { OnNew(); });
  connect(edit_, &QPushButton::clicked, this, [this] { OnEdit(); });
  connect(delete_, &QPushButton::clicked, this, &PortListDlg::OnDelete);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
  // clear() and setCurrentRow() in rebuild() also emit this signal. Without the guard, clearing
  // would push row -1 into the model and lose its selection.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (rebuilding_) return;
    model_->Select(row);
    const bool selected = model_->selection() >= 0;
    edit_->setEnabled(selected);
    delete_->setEnabled(selected);
  });
}

// The buttons' enabled state is set after the guard is lifted, from the model's selection, which
// is -1 when nothing is selected.
void PortListDlg::rebuild() {
  rebuilding_ = true;
  list_->clear();
  for (int i = 0; i < model_->count(); ++i) list_->addItem(platform::ui::toQString(model_->ItemText(i)));
  list_->setCurrentRow(model_->selection());
  rebuilding_ = false;
  const bool selected = model_->selection() >= 0;
  edit_->setEnabled(selected);
  delete_->setEnabled(selected);
}

// The model decides what to delete and what stays selected; rebuild() then shows the result.
void PortListDlg::OnDelete() {
  model_->DeleteSelected();
  rebuild();
}

}  // namespace kestrova
