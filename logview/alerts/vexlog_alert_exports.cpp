/*
 * Keeps one process-wide object behind three C entry points. Start and stop share a mutex and
 * build or drop the thread set. URLconvert takes no such mutex and goes straight to the fragment
 * map, which is also handed to the threads when they are built.
 */
#include "alerts/vexlog_alert_exports.h"

#include <memory>
#include <mutex>

#include "alerts/alert_threads.h"
#include "alerts/event_calls.h"
#include "alerts/fragment_map.h"

namespace {

using namespace kestrel::vexlog;

struct AlertLibrary {
  std::mutex lock;  // start and stop
  std::unique_ptr<EventLibraryCalls> events;
  std::unique_ptr<AlertThreads> threads;
  FragmentMap fragments;
};

AlertLibrary& TheLibrary() {
  static AlertLibrary* library = new AlertLibrary;  // URLconvert may be called from exit handlers
  return *library;
}

}  // namespace

extern "C" std::int32_t VexStartAlertThread() {
  AlertLibrary& library = TheLibrary();
  std::lock_guard guard(library.lock);
  if (library.threads) return 1;
  if (!library.events) library.events = std::make_unique<EventLibraryCalls>();
  auto threads = std::make_unique<AlertThreads>(DefaultAlertSetup(*library.events), library.fragments);
  // The new set stays local until Start succeeds, so a failed start destroys it here and leaves
  // threads null for another try.
  if (!threads->Start()) return 0;
  library.threads = std::move(threads);
  return 1;
}

extern "C" std::int32_t VexStopAlertThread() {
  AlertLibrary& library = TheLibrary();
  std::lock_guard guard(library.lock);
  library.threads.reset();
  return 1;
}

extern "C" std::int32_t URLconvert(char* buffer, std::uint32_t size) {
  return TheLibrary().fragments.Convert(buffer, size) ? 1 : 0;
}
