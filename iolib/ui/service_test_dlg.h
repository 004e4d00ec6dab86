// Dialog 102 "Test": a live view of sixteen inputs and outputs of one service from the point the
// slider (1038) selects: input indicators (1008-1015, 1021-1028), output check boxes (1000-1007,
// 1029-1036) that set their output when clicked (as a 1000 ms impulse with "Impuls", 1020),
// "Automatik" (1017) that copies each input to its output, the counts (1018, 1019) and the
// service state (1016). A 500 ms timer refreshes it. Points are Pendra32's global numbers, which
// are the service's own while it is the only one loaded. Window thread only.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>

class QCheckBox;
class QLabel;
class QRadioButton;
class QSlider;
class QTimer;

namespace pendra {
class DialogHost;
}

namespace pendra::ui {

class CServiceTestDlg : public QDialog {
 public:
  static constexpr int kDialogId = 102;
  static constexpr int kPoints = 16;
  static constexpr int kTimerMs = 500;

  CServiceTestDlg(DialogHost& host, uint32_t handle, QWidget* parent = nullptr);

  // One refresh, as the timer runs it.
  void OnTimer();

  QSlider& slider() { return *slider_; }
  QCheckBox& output(int i) { return *outputs_[static_cast<size_t>(i)]; }
  QRadioButton& input(int i) { return *inputs_[static_cast<size_t>(i)]; }
  QLabel& label(int i) { return *labels_[static_cast<size_t>(i)]; }
  QLabel& stateText() { return *state_; }
  QCheckBox& automatic() { return *automatic_; }
  QCheckBox& impulse() { return *impulse_; }
  const QTimer& timer() const { return *timer_; }

 private:
  void createPoints(QWidget* area);
  void createCounts();
  void renewLabels();
  void applyOutput(int i);

  DialogHost& host_;
  uint32_t handle_;
  int shownOffset_ = -1;
  std::array<QLabel*, kPoints> labels_{};
  std::array<QRadioButton*, kPoints> inputs_{};
  std::array<QCheckBox*, kPoints> outputs_{};
  QSlider* slider_ = nullptr;
  QLabel* inputCount_ = nullptr;
  QLabel* outputCount_ = nullptr;
  QLabel* state_ = nullptr;
  QCheckBox* automatic_ = nullptr;
  QCheckBox* impulse_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace pendra::ui
