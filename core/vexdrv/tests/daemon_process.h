// The built programs as child processes of a test: a vexdrv on a given root,
// and one-shot runs of a tool with its standard output captured.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrel::vexdrv::test {

class DaemonProcess {
 public:
  DaemonProcess() = default;
  ~DaemonProcess();  // kills a daemon that is still running
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Starts "vexdrv --root ROOT --foreground" with the extra arguments and
  // waits until its device answers; false when it exited first or never
  // answered. Without "--modules" in extra it loads no modules.
  bool Start(const std::filesystem::path& root, const std::vector<std::string>& extra = {});

  // The standard error of the next Start goes to this file (the sanitizers'
  // reports at exit land there), instead of the test's own.
  void CaptureStderr(std::filesystem::path file) { stderr_file_ = std::move(file); }

  // Sends the signal and returns the exit status, or -1 when the daemon did
  // not exit normally.
  int Stop(int signal_number);

  // Waits for the exit without a signal (a daemon that refuses to start).
  int WaitExit();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::filesystem::path stderr_file_;
};

struct ProgramRun {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
};

// Runs a built program (BinDir()/name) to its end.
ProgramRun RunProgram(const std::string& name, const std::vector<std::string>& args);

// Waits for any child (including adopted ones) of the given pid; its exit status or -1.
int WaitForExit(pid_t pid);

// A loopback TCP port that was free a moment ago (for a daemon's --proxy); 0 on failure.
std::uint16_t FreeLoopbackPort();

}  // namespace kestrel::vexdrv::test
