/*
 * Builds the test window for one service: sixteen rows of label, input indicator and output check
 * box, a slider choosing the first point shown, and the counts and state of the handle's service.
 * shownOffset_ links them: renewLabels sets it from the slider, and both the timer's refresh and
 * each output write add the row index to it, so a row reads and writes the point its label names.
 * Every 500 ms OnTimer reads inputs and outputs through the host, mirrors outputs into the check
 * boxes and, with Automatik, copies inputs to outputs.
 */
#include "service_test_dlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "dialog_host.h"
#include "pendra_ui_text.h"

namespace pendra::ui {
namespace {

// Control ids of the sixteen rows: the original dialog numbers them in two runs.
int inputId(int i) { return i < 8 ? 1008 + i : 1021 + (i - 8); }
// Row 10, for example, has input id 1023, output id 1031 and label id 1049.
int outputId(int i) { return i < 8 ? 1000 + i : 1029 + (i - 8); }
int labelId(int i) { return 1039 + i; }

// Length of the pulse given to the host's impulse call when Impuls is checked.
constexpr int kImpulseMs = 1000;

QString stateName(int state) {
  switch (state) {
    case 0: return qt("bereit");
    case 1: return qt("initialisieren");
    case 2: return qt("inaktiv");
    case 3: return qt("Fehler");
    default: return QString::number(state);
  }
}

}  // namespace

CServiceTestDlg::CServiceTestDlg(DialogHost& host, uint32_t handle, QWidget* parent)
    : QDialog(parent), host_(host), handle_(handle) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(qt("Test"));
  auto* points = new QWidget(this);
  createPoints(points);
  // The counts, state text, check boxes and slider must exist before the layouts below place them.
  createCounts();

  auto* close = new QPushButton(qt("Schließen"), this);
  close->setObjectName("1");
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  auto* side = new QVBoxLayout;
  auto* counts = new QGridLayout;
  counts->addWidget(new QLabel(qt("Eingänge:"), this), 0, 0);
  counts->addWidget(inputCount_, 0, 1);
  counts->addWidget(new QLabel(qt("Ausgänge:"), this), 1, 0);
  counts->addWidget(outputCount_, 1, 1);
  counts->addWidget(new QLabel(qt("Status:"), this), 2, 0);
  counts->addWidget(state_, 2, 1);
  side->addLayout(counts);
  side->addWidget(automatic_);
  side->addWidget(impulse_);
  side->addStretch(1);
  side->addWidget(close);

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(points);
  layout->addWidget(slider_);
  layout->addLayout(side);

  // The labels follow the slider at once, so a click never sets another point than its label.
  connect(slider_, &QSlider::valueChanged, this, &CServiceTestDlg::renewLabels);
  timer_ = new QTimer(this);  // killed with the window
  connect(timer_, &QTimer::timeout, this, &CServiceTestDlg::OnTimer);
  timer_->start(kTimerMs);
  // shownOffset_ starts at -1, so this first call sets it and the labels from the slider's 0.
  renewLabels();
}

void CServiceTestDlg::createPoints(QWidget* area) {
  auto* grid = new QGridLayout(area);
  grid->setVerticalSpacing(1);
  grid->addWidget(new QLabel(qt("Eingang"), area), 0, 1);
  grid->addWidget(new QLabel(qt("Ausgang"), area), 0, 2);
  for (int i = 0; i < kPoints; ++i) {
    auto* label = new QLabel(area);
    label->setObjectName(QString::number(labelId(i)));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* input = new QRadioButton(area);
    input->setObjectName(QString::number(inputId(i)));
    input->setAutoExclusive(false);
    // An indicator: it shows the input and takes no clicks.
    input->setAttribute(Qt::WA_TransparentForMouseEvents);
    input->setFocusPolicy(Qt::NoFocus);
    auto* output = new QCheckBox(area);
    output->setObjectName(QString::number(outputId(i)));
    connect(output, &QCheckBox::clicked, this, [this, i] { applyOutput(i); });
    labels_[static_cast<size_t>(i)] = label;
    inputs_[static_cast<size_t>(i)] = input;
    outputs_[static_cast<size_t>(i)] = output;
    grid->addWidget(label, i + 1, 0);
    grid->addWidget(input, i + 1, 1, Qt::AlignHCenter);
    grid->addWidget(output, i + 1, 2, Qt::AlignHCenter);
  }
}

void CServiceTestDlg::createCounts() {
  const int inputs = host_.serviceNumberInputs(handle_);
  const int outputs = host_.serviceNumberOutputs(handle_);
  inputCount_ = new QLabel(QString::number(inputs), this);
  inputCount_->setObjectName("1018");
  outputCount_ = new QLabel(QString::number(outputs), this);
  outputCount_->setObjectName("1019");
  state_ = new QLabel(qt("unbekannt"), this);
  state_->setObjectName("1016");
  automatic_ = new QCheckBox(qt("Automatik"), this);
  automatic_->setObjectName("1017");
  impulse_ = new QCheckBox(qt("Impuls"), this);
  impulse_->setObjectName("1020");

  slider_ = new QSlider(Qt::Vertical, this);
  slider_->setObjectName("1038");
  // Position 0 at the top, as the first points are.
  slider_->setInvertedAppearance(true);
  // With 40 inputs and 8 outputs the range is 0..24, so the last position shows points 24..39;
  // with 16 or fewer points the slider stays at 0 and is disabled.
  const int larger = std::max(inputs, outputs);
  if (larger > kPoints) {
    slider_->setRange(0, larger - kPoints);
  } else {
    slider_->setRange(0, 0);
    slider_->setEnabled(false);
  }
}

void CServiceTestDlg::renewLabels() {
  shownOffset_ = slider_->value();
  // Labels count from 1: offset 0 shows 1..16.
  for (int i = 0; i < kPoints; ++i) labels_[static_cast<size_t>(i)]->setText(QString::number(shownOffset_ + i + 1));
}

void CServiceTestDlg::OnTimer() {
  // Offset and labels are first brought up to the slider, so this refresh reads the points the
  // labels show.
  if (slider_->value() != shownOffset_) renewLabels();
  const int offset = shownOffset_;
  for (int i = 0; i < kPoints; ++i) {
    const bool in = host_.getInput(offset + i) != 0;
    inputs_[static_cast<size_t>(i)]->setChecked(in);
    QCheckBox& out = *outputs_[static_cast<size_t>(i)];
    const bool set = host_.getOutput(offset + i) != 0;
    // Only a differing box is changed; setChecked does not emit clicked, so mirroring the driver
    // never writes an output.
    if (out.isChecked() != set) out.setChecked(set);
    // Automatik compares against the output just mirrored, so an output is written only when it
    // differs from its input.
    if (automatic_->isChecked() && out.isChecked() != in) {
      out.setChecked(in);
      applyOutput(i);
    }
  }
  state_->setText(stateName(host_.serviceState(handle_)));
}

void CServiceTestDlg::applyOutput(int i) {
  // The point is the offset plus the row, the same sum the labels show.
  const int point = shownOffset_ + i;
  const int state = outputs_[static_cast<size_t>(i)]->isChecked() ? 1 : 0;
  if (impulse_->isChecked()) {
    // With Impuls checked the host's impulse call is used, with kImpulseMs as its length.
    host_.setOutputImpulse(point, state, kImpulseMs);
  } else {
    host_.setOutput(point, state);
  }
}

}  // namespace pendra::ui
