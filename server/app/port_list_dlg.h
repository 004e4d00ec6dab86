// What the sources setup and the outputs setup share: list 1000 under two headings, one tab
// stop at 100 dialog units, New (3), Edit (4, also a double click), Delete (5), OK and Cancel;
// Edit and Delete only with a selection. No reordering. Window thread only.
#pragma once

#include <QDialog>
#include <QStyledItemDelegate>

#include <string>

#include "setup/list_setup.h"
#include "ui_texts.h"

class QListWidget;
class QPushButton;

namespace kestrova {

// Draws one list item's text in its colours with one tab stop at tabStop pixels from the left of
// textArea (the item's rectangle, or what is left of it beside a check box).
void DrawTabbedItem(QPainter* painter, const QStyleOptionViewItem& option, const QRect& textArea, const QString& text,
                    int tabStop);

// Draws list items with one tab stop at a fixed pixel distance.
class TabbedItemDelegate : public QStyledItemDelegate {
 public:
  TabbedItemDelegate(QObject* parent, int tabStop) : QStyledItemDelegate(parent), tabStop_(tabStop) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int tabStop_;
};

class PortListDlg : public QDialog {
 public:
  static constexpr int kTabStopDialogUnits = 100;

  virtual void OnNew() = 0;
  virtual void OnEdit() = 0;
  void OnDelete();
  QListWidget* list() { return list_; }

 protected:
  PortListDlg(QWidget* parent, int dialogId, const UiText& title, const UiText& secondHeading);
  // The list's texts and selection after every change.
  void rebuild();

  // The subclass's model, set before the first rebuild.
  void setList(setup::PortList* list) { model_ = list; }

 private:
  setup::PortList* model_ = nullptr;
  QListWidget* list_;
  QPushButton* edit_;
  QPushButton* delete_;
  bool rebuilding_ = false;
};

}  // namespace kestrova
