// The keyboard in the application tests: keys go to the control that has the focus, as the
// window system sends them, so a control's own handling (completion, Tab, Return, the dialog's
// default button) takes part as it does for an operator. No control's text is set directly.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>

#include <functional>
#include <string>

#include "setup_dialog_test_support.h"

namespace kestrova::test {

// The control that has the keyboard focus; fails the test when none has.
inline QWidget* focused() {
  QWidget* widget = QApplication::focusWidget();
  EXPECT_NE(nullptr, widget) << "no control has the keyboard focus";
  return widget;
}

// The id (objectName) of the control that has the focus.
inline std::string focusedId() {
  const QWidget* widget = QApplication::focusWidget();
  return widget != nullptr ? widget->objectName().toStdString() : "<none>";
}

// A character without a key of its own on a US keyboard (ä, →, Ω) comes as the window system
// sends a composed or layout character: a key event that carries the text.
inline void type(const QString& keys) {
  QWidget* widget = focused();
  if (widget == nullptr) return;
  for (qsizetype i = 0; i < keys.size(); ++i) {
    const QChar c = keys[i];
    if (c.unicode() < 0x80) {
      QTest::keyClick(widget, c.toLatin1());
    } else {
      const qsizetype length = c.isHighSurrogate() && i + 1 < keys.size() ? 2 : 1;
      QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, keys.mid(i, length), Qt::NoModifier);
      i += length - 1;
    }
  }
}

inline void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  if (QWidget* widget = focused()) QTest::keyClick(widget, key, modifiers);
}

// Goes to the control as Tab does and types over its text (selected with Ctrl+A first, since
// a control that has the focus already keeps its caret).
inline void typeInto(QWidget& dialog, const char* id, const QString& keys) {
  auto* field = dialog.findChild<QWidget*>(QString::fromLatin1(id));
  ASSERT_NE(nullptr, field) << id;
  field->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(id, focusedId());
  if (keys.isEmpty()) return;
  press(Qt::Key_A, Qt::ControlModifier);
  type(keys);
}

// Makes the window the active one, as the window system does with a dialog that opens (the
// offscreen platform leaves that to the program): only then do keys reach its controls.
inline void activate(QWidget& window) {
  window.activateWindow();
  QApplication::setActiveWindow(&window);  // a dialog opened from a modal one stays inactive without
  EXPECT_TRUE(QTest::qWaitForWindowActive(&window)) << window.objectName().toStdString();
}

// Shows a dialog that the test drives without running it modally, active as if it had opened.
inline void showActive(QDialog& dialog) {
  dialog.show();
  activate(dialog);
}

// As whenDialog, with the dialog active before act types into it.
[[nodiscard]] inline DialogWatch whenDialogActive(const char* id, std::function<void(QDialog&)> act) {
  return whenDialog(id, [act = std::move(act)](QDialog& dialog) {
    activate(dialog);
    act(dialog);
  });
}

// A dialog that the keys should have closed but did not is closed with Cancel, so that the test
// fails instead of waiting for it.
inline void expectClosed(QDialog& dialog, const char* what) {
  if (!dialog.isVisible()) return;
  ADD_FAILURE() << what << ": the dialog is still open";
  dialog.reject();
}

}  // namespace kestrova::test
