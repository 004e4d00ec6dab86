// Kivo's settings dialogs. Their controls carry the original control ids as objectName; each
// dialog starts from the values given and gives them back on OK. Window thread only.
#pragma once

#include <QDialog>

#include <string>

#include "traceview/kivo_dialogs.h"
#include "traceview/trace_bytes.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace kivo {

// "Serial Data Display Setup" (dialog 102).
class CSerDataDlg : public QDialog {
 public:
  CSerDataDlg(QWidget* parent, const SerialDataOptions& options);
  SerialDataOptions options() const;
  // "Hide brackets" only with "Show ASCII" (cleared without it), and the example for the boxes.
  void UpdateExample();
  QString exampleText() const;

 private:
  QCheckBox* ascii_;
  QCheckBox* hideBrackets_;
  QCheckBox* ctrlNames_;
  QCheckBox* newLine_;
  QPlainTextEdit* example_;
};

// "Save Trace Trigger" (dialog 109).
class CSaveTriggerDlg : public QDialog {
 public:
  CSaveTriggerDlg(QWidget* parent, const std::string& text, bool clear);
  std::string text() const;
  bool clear() const;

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

 private:
  QLineEdit* path_;
  QCheckBox* daily_;
};

// "Set Marker" (dialog 112).
class CMarkerDlg : public QDialog {
 public:
  CMarkerDlg(QWidget* parent, const std::string& lines, bool stop);
  std::string lines() const;
  bool stop() const;

 private:
  QPlainTextEdit* lines_;
  QCheckBox* stop_;
};

// The dialogs as the document and the application ask for them. Without a display nobody can
// answer a dialog: it is noted on stderr and cancelled.
class QtKivoDialogs : public KivoDialogs {
 public:
  void setParent(QWidget* parent) { parent_ = parent; }
  bool LogToFile(std::string& path, bool& daily) override;
  bool SaveTrigger(std::string& text, bool& clear) override;
  bool Marker(std::string& lines, bool& stopOnMark) override;
  bool SerialData(SerialDataOptions& options) override;
  void SaveFailed(const std::string& path) override;

 private:
  bool run(QDialog& dialog);
  QWidget* parent_ = nullptr;
};

}  // namespace kivo
