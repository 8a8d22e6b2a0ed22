// vexevents: prints an event log newest first, follows it, or clears it; or
// opens the log viewer window.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <cstdio>
#include <string>

#include "base/root.h"
#include "read/event_file_handle.h"
#include "report/event_library.h"
#include "vexevents/event_lines.h"
#include "vexevents/vexevents_options.h"
#include "viewer/log_window.h"
#include "viewer/vexlog_exports.h"

namespace {

using namespace kestrel;

volatile sig_atomic_t stop_requested = 0;

void RequestStop(int) { stop_requested = 1; }

// Prints new events until SIGINT or SIGTERM; how often it looks is no promise.
int Follow(eventlog::EventFileHandle* handle, std::uint32_t last) {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  while (!stop_requested) {
    const err::Status status = vexevents::PrintNewRecords(handle, &last, stdout);
    if (status != err::kSuccess) {
      std::fprintf(stderr, "vexevents: reading the log failed (error %u)\n", status);
      return 1;
    }
    usleep(250 * 1000);
  }
  return 0;
}

int Run(const vexevents::Options& options, std::uint32_t log_id) {
  eventlog::EventFileHandle* handle = nullptr;
  const err::Status opened = eventlog::EventFileOpen(log_id, &handle);
  if (opened != err::kSuccess) {
    std::fprintf(stderr, "vexevents: cannot open log %u (error %u)\n", log_id, opened);
    return 1;
  }
  // Refreshing the copy first moves what the daemon still queues into the log.
  eventlog::EventStatistics stats{};
  eventlog::EventGetStatistics(handle, &stats);
  int result = 0;
  if (options.clear) {
    const err::Status cleared = eventlog::EventFileReset(handle);
    if (cleared != err::kSuccess) {
      std::fprintf(stderr, "vexevents: cannot clear log %u (error %u)\n", log_id, cleared);
      result = 1;
    }
  } else {
    const err::Status printed = vexevents::PrintNewestFirst(handle, stdout);
    if (printed != err::kSuccess) {
      std::fprintf(stderr, "vexevents: reading the log failed (error %u)\n", printed);
      result = 1;
    }
    std::fflush(stdout);
    if (result == 0 && options.follow) result = Follow(handle, stats.last);
  }
  eventlog::EventFileClose(handle);
  return result;
}

// Ends the event loop when the viewer hides: closing the window only hides it.
class QuitOnHide final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) QCoreApplication::quit();
    return QObject::eventFilter(watched, event);
  }
};

// The viewer binds the event library itself when it opens, on the root that
// $KESTREL_ROOT names.
int RunViewer(int argc, char** argv) {
  setenv("KESTREL_ROOT", root::Dir().c_str(), 1);
  QApplication app(argc, argv);
  if (VexLog(nullptr, nullptr) != 1) {
    std::fprintf(stderr, "vexevents: cannot open the log viewer window\n");
    return 1;
  }
  QuitOnHide quit_on_hide;
  logview::ViewerWindow()->installEventFilter(&quit_on_hide);
  const int result = app.exec();
  VexLogClose();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  vexevents::Options options;
  std::string error;
  if (!vexevents::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "vexevents: %s\n%s\n", error.c_str(), vexevents::kUsage);
    return 2;
  }
  if (options.help) {
    std::printf("%s\n", vexevents::kUsage);
    return 0;
  }
  if (!options.root.empty()) root::SetRoot(options.root);
  if (options.gui) return RunViewer(argc, argv);
  const err::Status loaded = eventlog::LoadEventLibrary();
  if (loaded != err::kSuccess) {
    std::fprintf(stderr, "vexevents: the event library is not ready (error %u); is vexdrv running?\n", loaded);
    return 1;
  }
  std::uint32_t log_id = 0;
  int result = 1;
  if (!vexevents::ResolveLogId(options.log, &log_id)) {
    std::fprintf(stderr, "vexevents: no log named %s\n", options.log.c_str());
  } else {
    result = Run(options, log_id);
  }
  eventlog::UnloadEventLibrary();
  return result;
}
