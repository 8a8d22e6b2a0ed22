/*
 * Puts a shell script in the place of the browser and reads back the arguments of each start. The
 * constructor writes the script and registers it as the command for HTML files; each run then
 * leaves one file in the calls folder. Calls reads all of these files, and WaitForCall polls until
 * there is one it has not yet given out.
 */
#include "qtbase/testsupport/browser_recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "registry/registry.h"

namespace kestrel::test {
namespace {

constexpr auto kHungCase = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(5);

// Each start writes its arguments, each ended by a NUL, to a file of its own
// and renames it into place, so that a reader never sees half a record. The
// folder's path is quoted for sh; test folders hold no single quote.
std::string ScriptText(const std::filesystem::path& calls) {
  // The ".part." name keeps an unfinished file out of Calls, which takes only "call." names; the
  // process id keeps starts that overlap apart.
  return "#!/bin/sh\n"
         "calls='" + calls.string() + "'\n"
         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$calls/.part.$$\"\n"
         "mv \"$calls/.part.$$\" \"$calls/call.$(date +%s%N).$$\"\n";
}

std::vector<std::string> ReadCall(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string arg;
  for (char c : bytes) {
    // The NUL ends an argument rather than separating two, so empty arguments survive: "a", NUL,
    // NUL gives "a" and "".
    if (c == '\0') {
      args.push_back(std::move(arg));
      arg.clear();
    } else {
      arg += c;
    }
  }
  return args;
}

bool SetCommand(const std::string& command) {
  reg::Key key = nullptr;
  if (reg::CreateKey(reg::ClassesRoot(), "htmlfile\\shell\\open\\command", "", reg::kAllAccess, &key) !=
      err::kSuccess) {
    return false;
  }
  // The size includes the terminating zero.
  const bool ok = reg::SetValue(key, nullptr, reg::kSz, command.c_str(), command.size() + 1) == err::kSuccess;
  reg::CloseKey(key);
  return ok;
}

}  // namespace

BrowserRecorder::BrowserRecorder(const std::filesystem::path& folder, const std::string& arguments)
    : calls_(folder / "calls") {
  std::error_code ec;
  std::filesystem::create_directories(calls_, ec);
  const std::filesystem::path script = folder / "record browser.sh";
  {
    // The inner block closes the file before the script can be started; Linux refuses to run a
    // file that is open for writing.
    std::ofstream out(script);
    out << ScriptText(calls_);
    if (!out) return;
  }
  if (chmod(script.c_str(), 0755) != 0) return;
  // The script's name holds a blank, so the command quotes it. An earlier failure returns before
  // ok_ is set here.
  ok_ = SetCommand("\"" + script.string() + "\" " + arguments);
}

std::vector<std::vector<std::string>> BrowserRecorder::Calls() const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(calls_, ec)) {
    if (entry.path().filename().string().starts_with("call.")) files.push_back(entry.path());
  }
  // Directory order is not defined. The names begin with a time in nanoseconds of equal length, so
  // sorting by name sorts by time.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> calls;
  for (const auto& f : files) calls.push_back(ReadCall(f));
  return calls;
}

std::optional<std::vector<std::string>> BrowserRecorder::WaitForCall() const {
  const auto limit = std::chrono::steady_clock::now() + kHungCase;
  for (;;) {
    std::vector<std::vector<std::string>> calls = Calls();
    // seen_ moves on by one, so repeated waits give the calls in turn, even when several are
    // already there.
    if (calls.size() > seen_) return calls[seen_++];
    // Checked after the look at the folder, so a call that is already there is returned even when
    // the time is up.
    if (std::chrono::steady_clock::now() > limit) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace kestrel::test
