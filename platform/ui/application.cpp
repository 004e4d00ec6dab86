#include "platform/ui/application.h"

#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <map>
#include <utility>

namespace platform::ui {
namespace {

Application* theApplication = nullptr;

void chooseOffscreenWithoutDisplay() {
  const bool hasDisplay = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (!hasDisplay && std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

// Runs the handlers from a zero-interval timer, which Qt fires only once the event queue is empty.
// Any event other than that timer's own re-arms it, as any window message restarts idle
// processing in the system this framework stands in for.
struct Application::Idle : QObject {
  Idle() {
    timer.setSingleShot(true);
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [this] { run(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &timer && !handlers.empty() && !timer.isActive() && event->type() != QEvent::DeferredDelete) {
      timer.start();
    }
    return false;
  }

  void run() {
    bool more = false;
    // A handler may add or remove handlers while it runs.
    const auto current = handlers;
    for (const auto& [id, handler] : current) {
      if (handlers.count(id) != 0 && handler(count)) more = true;
    }
    if (more) {
      ++count;
      timer.start();
    } else {
      count = 0;
    }
  }

  QTimer timer;
  std::map<int, IdleHandler> handlers;
  int nextId = 1;
  int32_t count = 0;
};

// Parent of every timer, so that a killed timer whose deferred deletion never ran goes with it.
struct Application::Timers : QObject {
  std::map<int, QTimer*> timers;
  int nextId = 1;
};

Application::Application(int& argc, char** argv) {
  chooseOffscreenWithoutDisplay();
  app_ = std::make_unique<QApplication>(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  idle_ = std::make_unique<Idle>();
  timers_ = std::make_unique<Timers>();
  app_->installEventFilter(idle_.get());
  theApplication = this;
}

Application::~Application() {
  if (theApplication == this) theApplication = nullptr;
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
  app_->removeEventFilter(idle_.get());
  timers_.reset();
  idle_.reset();
}

Application* Application::instance() { return theApplication; }

bool Application::isHeadless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

bool Application::setQtLanguage(const std::string& code) {
  if (qtTranslator_) {
    QCoreApplication::removeTranslator(qtTranslator_.get());
    qtTranslator_.reset();
  }
  if (code.empty() || code == "en") return true;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(code),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  QCoreApplication::installTranslator(translator.get());
  qtTranslator_ = std::move(translator);
  return true;
}

int Application::addIdleHandler(IdleHandler handler) {
  const int id = idle_->nextId++;
  idle_->handlers.emplace(id, std::move(handler));
  idle_->timer.start();
  return id;
}

void Application::removeIdleHandler(int id) { idle_->handlers.erase(id); }

int Application::setTimer(uint32_t ms, std::function<void()> callback) {
  const int id = timers_->nextId++;
  auto* timer = new QTimer(timers_.get());
  timer->setInterval(static_cast<int>(std::min<uint32_t>(ms, INT32_MAX)));
  QObject::connect(timer, &QTimer::timeout, std::move(callback));
  timer->start();
  timers_->timers.emplace(id, timer);
  return id;
}

void Application::killTimer(int id) {
  auto it = timers_->timers.find(id);
  if (it == timers_->timers.end()) return;
  // The callback being run may kill its own timer: let Qt delete it once the call returns.
  it->second->stop();
  it->second->deleteLater();
  timers_->timers.erase(it);
}

}  // namespace platform::ui
