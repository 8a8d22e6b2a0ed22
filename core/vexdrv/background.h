// Going to the background once the daemon serves. Detach() forks: the parent
// waits for the child's word and exits 0 when the child reported ready, 1
// when it failed first; so whoever started the daemon can use the device as
// soon as the command returns. The child leads a new session with stdin and
// stdout on /dev/null and stderr, its log, appended to the log file; no
// descriptor of the caller stays open, so a caller's pipe sees its end.
#pragma once
#include <filesystem>

#include "base/unique_fd.h"

namespace kestrel::vexdrv {

class Background {
 public:
  // Returns in the child only; false when the fork failed.
  bool Detach(const std::filesystem::path& log_file);
  // Releases the waiting parent. Does nothing unless Detach() ran.
  void ReportReady();

 private:
  base::UniqueFd ready_;
};

}  // namespace kestrel::vexdrv
