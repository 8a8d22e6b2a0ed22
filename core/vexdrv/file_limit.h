// The daemon's limit of open files: every proxied connection holds two.
#pragma once
#include <sys/resource.h>

namespace kestrel::vexdrv {

// Raises the soft limit of open files to the hard limit; the soft limit in
// force afterwards.
rlim_t RaiseFileLimit();

}  // namespace kestrel::vexdrv
