/*
 * Reports the broken rule on stderr, then ends the process with abort.
 */
#include "kernel/bug_check.h"

#include <cstdio>
#include <cstdlib>

namespace kestrel::kern {

void BugCheck(const char* what) {
  std::fprintf(stderr, "kernel bug check: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kestrel::kern
