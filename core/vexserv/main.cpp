// vexserv: the host of the event thread and the alert threads. It loads
// libvexevent (which binds it to the core daemon) and libvexlog, runs the
// event thread and the alert threads until SIGTERM or SIGINT, and stops them,
// the alert threads first and then the event thread, draining the queue,
// before it exits.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/root.h"
#include "base/stop_signals.h"
#include "vexdrv/background.h"
#include "vexdrv/instance_lock.h"
#include "vexserv/alert_library_binding.h"
#include "vexserv/event_library_binding.h"
#include "vexserv/vexserv_options.h"

namespace {

using namespace kestrel;

int Serve(vexdrv::Background& background) {
  // One per account and root: each desktop session's person runs their own.
  vexdrv::InstanceLock lock;
  const std::filesystem::path lock_file = root::RunDir() / ("vexserv-" + std::to_string(getuid()) + ".pid");
  if (const err::Status status = lock.Acquire(lock_file); status != err::kSuccess) {
    std::fprintf(stderr, "vexserv: %s on %s\n",
                 status == err::kAlreadyExists ? "another vexserv already serves this account" : "cannot take the lock",
                 lock_file.c_str());
    return 1;
  }

  const base::StopSignals stop_signals;  // before any thread starts

  vexserv::EventLibrary library;
  std::string error;
  if (!library.Load(&error)) {
    std::fprintf(stderr, "vexserv: cannot load the event library: %s\n", error.c_str());
    return 1;
  }
  vexserv::AlertLibrary alerts;
  if (!alerts.Load(&error)) {
    std::fprintf(stderr, "vexserv: cannot load the alert library: %s\n", error.c_str());
    return 1;
  }
  const std::int32_t started = library.CreateThread();
  if (started != 0) {
    std::fprintf(stderr, "vexserv: the event thread did not start (%d)\n", started);
    return 1;
  }
  if (alerts.Start() != 1) {
    std::fprintf(stderr, "vexserv: the alert threads did not start\n");
    library.CloseThread();
    return 1;
  }
  std::fprintf(stderr, "vexserv: serving %s\n", root::Dir().c_str());
  background.ReportReady();
  std::fprintf(stderr, "vexserv: stopping on signal %d\n", stop_signals.Wait());
  alerts.Stop();
  return library.CloseThread() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  vexserv::Options options;
  std::string error;
  if (!vexserv::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "vexserv: %s\n%s\n", error.c_str(), vexserv::kUsage);
    return 2;
  }
  if (options.help) {
    std::printf("%s\n", vexserv::kUsage);
    return 0;
  }
  if (!options.root.empty()) root::SetRoot(options.root);
  if (!root::Ensure()) {
    std::fprintf(stderr, "vexserv: cannot create the Kestrel root %s\n", root::Dir().c_str());
    return 1;
  }
  vexdrv::Background background;
  if (!options.foreground && !background.Detach(root::Dir() / "vexserv.log")) {
    std::fprintf(stderr, "vexserv: cannot go to the background\n");
    return 1;
  }
  return Serve(background);
}
