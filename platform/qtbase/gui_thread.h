// Running work on the GUI thread from any thread: a worker that must open a
// dialog hands it to the thread of the application object and waits for it.
#pragma once
#include <functional>

namespace kestrel::qtbase {

// Runs `work` on the thread of the application object and returns after it
// has run: at once when called on that thread, otherwise through its event
// loop while the caller blocks. The GUI thread must not be waiting for the
// caller meanwhile, and its event loop must be running (a modal dialog's loop
// counts). False, with `work` not run, when the process has no application
// object.
bool RunOnGuiThread(const std::function<void()>& work);

// Whether the caller is on the thread of the application object.
bool OnGuiThread();

}  // namespace kestrel::qtbase
