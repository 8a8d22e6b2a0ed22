#include "qtbase/testsupport/qt_app.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

// The font library that every text drawing loads keeps caches that it never
// frees; the leak checker of sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kestrel::test {
namespace {

constexpr int kHungCaseMs = 20000;
constexpr int kModalPollMs = 5;

}  // namespace

QApplication& QtApp() {
  static int argc = 1;
  static char name[] = "kestrel-test";
  static char* argv[] = {name, nullptr};
  // Made once and kept for the life of the process: a second application
  // object in one process is not allowed, and tearing it down during static
  // destruction would outlive the platform plugin.
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

bool ProcessEventsUntil(const std::function<bool()>& done) {
  QDeadlineTimer limit(kHungCaseMs);
  while (!done()) {
    if (limit.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, kModalPollMs);
  }
  return true;
}

void OnModalWindow(const std::function<bool(QWidget* modal)>& act) {
  auto* timer = new QTimer(&QtApp());
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && act(modal)) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(kModalPollMs);
}

bool SaveScreenshot(QWidget& widget, const std::filesystem::path& file) {
  const QPixmap pixels = widget.grab();
  return !pixels.isNull() && pixels.save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace kestrel::test
