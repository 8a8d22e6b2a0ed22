// A stand-in browser for help and web page tests: the ".html" association of
// the test's registry is pointed at a small script that records each
// argument vector it is started with, so that tests see exactly what a
// browser would have been given without starting one.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

class BrowserRecorder {
 public:
  // Writes the script into `folder` (made when missing) and points
  // HKCR\htmlfile\shell\open\command at it with `arguments` after the
  // program, e.g. "--new-window \"%1\"". ok() tells whether that worked.
  BrowserRecorder(const std::filesystem::path& folder, const std::string& arguments);

  bool ok() const { return ok_; }

  // The argument vectors (without the program) of the starts recorded so far.
  std::vector<std::vector<std::string>> Calls() const;

  // Waits for the next start after those already recorded; none when it does
  // not come within a limit that only a hung case reaches.
  std::optional<std::vector<std::string>> WaitForCall() const;

 private:
  std::filesystem::path calls_;
  bool ok_ = false;
  mutable std::size_t seen_ = 0;
};

}  // namespace kestrel::test
