// Driving modal dialogs in the application tests: act on a dialog once it runs, find its
// controls by their ids, process events until something has happened, and read a configuration
// file by sections.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrova::test {

// Stops watching for a dialog when it goes, so that a watch whose dialog never came cannot act
// on a dialog of a later test.
class DialogWatch {
 public:
  explicit DialogWatch(QTimer* timer) : timer_(timer) {}
  DialogWatch(DialogWatch&&) = default;
  ~DialogWatch() { delete timer_.data(); }

 private:
  QPointer<QTimer> timer_;
};

// Runs act on the dialog whose objectName is id as soon as it is the active modal dialog (tried
// every millisecond of the event loop while the watch lives, given up after 10 s).
[[nodiscard]] inline DialogWatch whenDialog(const char* id, std::function<void(QDialog&)> act) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(1);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, name = QString::fromLatin1(id), act = std::move(act)] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog != nullptr && dialog->objectName() == name) {
      timer->stop();
      timer->deleteLater();
      act(*dialog);
    } else if (++*tries > 10000) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
  return DialogWatch(timer);
}

// Processes events until done() or 5 s: bytes of a pseudo-terminal and answers of a paging server
// arrive when the kernel passes them on, and the program's source poll takes them.
template <typename Done>
bool processUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

template <class Control>
Control* control(QWidget& dialog, const char* id) {
  return dialog.findChild<Control*>(QString::fromLatin1(id));
}

// A configuration file's sections in order: each name with the text of its lines.
inline std::vector<std::pair<std::string, std::string>> sectionsOf(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> sections{{"", ""}};
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line.front() == '[') {
      sections.emplace_back(line.substr(1, line.find(']') - 1), "");
    } else {
      sections.back().second += line + "\n";
    }
    at = end + 1;
  }
  return sections;
}

}  // namespace kestrova::test
