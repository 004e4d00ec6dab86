// Kivo's settings dialogs. Their controls carry the original control ids as objectName; each
// dialog starts from the values given and gives them back on OK. Window thread only.
#pragma once

#include <QDialog>
#include <QObject>

#include <deque>
#include <functional>
#include <string>

#include "traceview/kivo_dialogs.h"
#include "traceview/trace_bytes.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace kivo {

// "Serial Data Display Setup" (dialog 102).
// The example shows each line whole: a line broken inside a token ("<2" / "0>") would show a
// byte the trace never shows.
class CSerDataDlg : public QDialog {
 public:
  CSerDataDlg(QWidget* parent, const SerialDataOptions& options);
  SerialDataOptions options() const;
  // "Hide brackets" only with "Show ASCII" (cleared without it), and the example for the boxes.
  void UpdateExample();
  QString exampleText() const;
  QPlainTextEdit& example() { return *example_; }

 private:
  QCheckBox* ascii_;
  QCheckBox* hideBrackets_;
  QCheckBox* ctrlNames_;
  QCheckBox* newLine_;
  QPlainTextEdit* example_;
};

// The dialogs below store what is typed as Windows-1252 text: OK refuses a text with other
// characters, with a message, and the dialog stays open with the text as typed.

// "Save Trace Trigger" (dialog 109). The text is kept as typed: the combo box suggests
// nothing and takes no item of its own.
class CSaveTriggerDlg : public QDialog {
 public:
  CSaveTriggerDlg(QWidget* parent, const std::string& text, bool clear);
  std::string text() const;
  bool clear() const;
  void accept() override;

 private:
  QComboBox* text_;
  QCheckBox* clear_;
};

// "Log To File" (dialog 111).
class CLogToFileDlg : public QDialog {
 public:
  CLogToFileDlg(QWidget* parent, const std::string& path, bool daily);
  std::string path() const;
  bool daily() const;
  // "&Browse...": the save-file dialog on the current path; a chosen file replaces it.
  void OnBrowse();
  void accept() override;

 private:
  QLineEdit* path_;
  QCheckBox* daily_;
};

// "Set Marker" (dialog 112). Return starts the next marker line; Tab moves on to the next
// control, as in every other field (a TAB in a marker would never match a trace line).
class CMarkerDlg : public QDialog {
 public:
  CMarkerDlg(QWidget* parent, const std::string& lines, bool stop);
  std::string lines() const;
  bool stop() const;
  void accept() override;

 private:
  QPlainTextEdit* lines_;
  QCheckBox* stop_;
};

// The dialogs as the document and the application ask for them. Without a display nobody can
// answer a dialog: it is noted on stderr and cancelled.
//
// Failures are shown in message boxes from the window thread's event loop, after the work that
// found them: a box opened while a trace message is handled would hold the pipe reader that
// waits for it, and the client's trace would be dropped or shown late. While a box is open the
// trace goes on; a second failure of the same kind replaces the one still waiting.
class QtKivoDialogs : public KivoDialogs {
 public:
  // Runs a dialog modally; true for OK. Tests put a runner in place that types into it.
  using Runner = std::function<bool(QDialog&)>;

  QtKivoDialogs();
  ~QtKivoDialogs() override;

  void setParent(QWidget* parent) { parent_ = parent; }
  void setRunner(Runner runner) { runner_ = std::move(runner); }
  bool LogToFile(std::string& path, bool& daily) override;
  bool SaveTrigger(std::string& text, bool& clear) override;
  bool Marker(std::string& lines, bool& stopOnMark) override;
  bool SerialData(SerialDataOptions& options) override;
  void SaveFailed(const std::string& path, const std::string& reason) override;
  void LoggingFailed(const std::string& path) override;
  void SettingsNotSaved(const std::string& path) override;
  // The services server is not there; registeringProgram is the program that registers it.
  void ServicesMissing(const std::string& registeringProgram);
  // The program is ending: notices still waiting are written to stderr, none is shown.
  void close();

 private:
  enum class Notice { SaveFailed, LoggingFailed, SettingsNotSaved, ServicesMissing };
  void notify(Notice kind, std::string text);
  void showNotices();

  Runner runner_;
  QWidget* parent_ = nullptr;
  QObject context_;  // the posted showing of notices ends with this object
  std::deque<std::pair<Notice, std::string>> notices_;
  bool showing_ = false;
  bool posted_ = false;
  bool closed_ = false;
};

}  // namespace kivo
