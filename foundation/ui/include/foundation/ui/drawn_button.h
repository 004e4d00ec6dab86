// The drawing module's button element: a push button or a spin button (an up and a down half)
// that draws itself flat, lights up while the mouse is over it, keeps the mouse while a button
// is held, and repeats a held spin step every 100 ms as long as the mouse stays on that half.
// Window thread only.
#pragma once

#include <QBasicTimer>
#include <QWidget>

#include <cstdint>

namespace foundation {

class HoverTracker;

class DrawnButton : public QWidget {
  Q_OBJECT

 public:
  enum class Kind { Push, Spin };
  // The parts a press can hit.
  enum class Part { None, Push, Up, Down };
  static constexpr int kRepeatMs = 100;

  DrawnButton(Kind kind, QWidget* parent = nullptr);
  ~DrawnButton() override;

  Kind kind() const { return kind_; }
  // The label of a push button.
  void setText(const QString& text) {
    text_ = text;
    update();
  }
  const QString& text() const { return text_; }
  Part pressedPart() const { return pressed_; }
  bool hovering() const;
  bool repeating() const { return repeat_.isActive(); }
  int repeatTimerId() const { return repeat_.timerId(); }
  // The part under a point of the widget.
  Part PartAt(QPoint point) const;

  QSize sizeHint() const override;

 signals:
  // A push button was released over itself.
  void clicked();
  // A spin half was pressed, or its repeat came while it was still held under the mouse.
  void step(int direction);  // +1 up, -1 down

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void emitStep();

  Kind kind_;
  QString text_;
  Part pressed_ = Part::None;
  bool pressedInside_ = false;  // the held part is under the mouse
  QBasicTimer repeat_;
  HoverTracker* hover_;
};

}  // namespace foundation
