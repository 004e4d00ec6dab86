// The message editor (dialog 311): one message filter's name, triggers, options, receiver and
// text. On opening it asks the paging server for its receivers and groups and offers them as
// their replies arrive, keeping what the user has typed meanwhile (the list never completes a
// typed receiver). The text is one line: Tab leaves it and Return is OK. OK closes only when
// every field holds Windows-1252 text, the message has a name or a filter (the configuration
// file cannot keep one without both), and the receiver and the text pass the syntax check,
// where the caret goes to the fault. The control ids are the widgets' objectNames. Window
// thread only.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "core/sorvane.h"
#include "setup/message_editor.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace kestrova {

class CEditMessageDlg : public QDialog {
 public:
  static constexpr int kDialogId = 311;

  // The paging server is asked for the receiver list when the dialog opens (OnInitDialog), through
  // pagingServer, whose replies come later on the window thread (or at once); may be empty.
  CEditMessageDlg(QWidget* parent, core::PagingQuery pagingServer);
  ~CEditMessageDlg() override;

  void SetValues(const setup::MessageEditorValues& values);
  setup::MessageEditorValues GetValues() const;
  // Puts the values into the controls and asks the paging server for the receiver list.
  void OnInitDialog();
  // Adds the names of one list reply of the paging server to the drop-down list; the receiver
  // in the edit field stays as it is, with its caret and selection.
  void AddReceiverReply(const std::string& reply);
  // The checks of OK: stays open on a character outside Windows-1252 or a message without name
  // and filter (with a message), and on a syntax fault (with the caret at the fault).
  void accept() override;

  // Runs the editor on values: true for OK with the values read back.
  static bool run(QWidget* parent, const core::PagingQuery& pagingServer, setup::MessageEditorValues& values);

 private:
  void showChoices();

  core::PagingQuery pagingServer_;
  setup::MessageEditorValues values_;
  setup::ReceiverChoices choices_;
  std::unique_ptr<setup::ReceiverListQuery> query_;  // replies after the dialog has gone are dropped
  QLineEdit* name_;
  QLineEdit* left_;
  QLineEdit* mids_[3];
  QCheckBox* caseSensitive_;
  QCheckBox* continueChecking_;
  QCheckBox* packMessages_;
  QComboBox* receiver_;
  QPlainTextEdit* text_;
};

}  // namespace kestrova
