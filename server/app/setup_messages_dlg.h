// The messages setup (dialog 310): the check list of message filters (the check box is the
// filter's Active flag) with New, Edit, Delete, Up and Down. It works on copies, which the
// document takes back on OK. Window thread only.
#pragma once

#include <QDialog>
#include <QStyledItemDelegate>

#include "core/sorvane.h"
#include "setup/list_setup.h"

class QListWidget;
class QPushButton;

namespace kestrova {

// Draws the items of the check list: highlight colours for the selected one, the check box in a
// square at the left, then a blank and the list text with one tab stop at 128 pixels.
class CTabbedCheckListBox : public QStyledItemDelegate {
 public:
  static constexpr int kTabStop = 128;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class CSetupMessagesDlg : public QDialog {
 public:
  static constexpr int kDialogId = 310;

  CSetupMessagesDlg(QWidget* parent, const core::CMessageArray& messages, core::PagingQuery pagingServer);
  setup::MessagesSetupModel& model() { return model_; }

  void OnNew();
  void OnEdit();
  void OnDelete();
  void OnUp();
  void OnDown();

  // Runs the dialog on copies of messages: the edited list on OK.
  static bool run(QWidget* parent, const core::CMessageArray& messages, const core::PagingQuery& pagingServer,
                  core::CMessageArray& result);

 private:
  void rebuild();
  void updateButtons();

  setup::MessagesSetupModel model_;
  core::PagingQuery pagingServer_;
  QListWidget* list_;
  QPushButton* edit_;
  QPushButton* delete_;
  QPushButton* up_;
  QPushButton* down_;
  bool rebuilding_ = false;
};

}  // namespace kestrova
