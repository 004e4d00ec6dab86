// The general settings dialog (dialog 102): activation, character set, view, end of message,
// lengths, multi-line messages, escapes, leading spaces and the line time-out. Pictures beside
// the groups follow their check boxes; the two time-out combos are enabled only while their check
// box is checked. Control ids are the widgets' objectNames. Window thread only.
#pragma once

#include <QDialog>

#include "setup/general_setup.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace kestrova {

// A picture control: shows the icon with the given id (its "icon" property holds the id).
void SetPicture(QLabel* picture, int iconId);

class CSetupGeneralDlg : public QDialog {
 public:
  static constexpr int kDialogId = 102;

  CSetupGeneralDlg(QWidget* parent, const setup::GeneralSetupValues& values);
  setup::GeneralSetupValues values() const;
  // Stays open while a field holds a character outside Windows-1252.
  void accept() override;
  static bool run(QWidget* parent, setup::GeneralSetupValues& values);

 private:
  void updateStates();

  QCheckBox* autoActivate_;
  QRadioButton* charsets_[3];
  QCheckBox* replaceControl_;
  QCheckBox* showIn_;
  QCheckBox* showSent_;
  QComboBox* endOfMessage_;
  QLineEdit* maxLength_;
  QLineEdit* maxPacked_;
  QCheckBox* moreLine_;
  QComboBox* multilineTimeout_;
  QCheckBox* filterEscapes_;
  QCheckBox* removeLeading_;
  QCheckBox* useLineTimeout_;
  QComboBox* lineTimeout_;
  QLabel* multilinePicture_;
  QLabel* escapePicture_;
  QLabel* viewPicture_;
  QLabel* leadingPicture_;
  QLabel* lineTimeoutPicture_;
};

}  // namespace kestrova
