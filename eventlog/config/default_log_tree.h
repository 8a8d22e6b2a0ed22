// The Logs tree that the library creates when a machine has none.
#pragma once
#include "base/win32_errors.h"

namespace kestrel::eventlog {

// Creates the default logs and their sources under the Logs key. Only an
// administrator may: kAccessDenied otherwise, and nothing is written. A log or
// source key that cannot be created is passed over; the result is then still
// the first failure met (0 when everything was written).
err::Status CreateDefaultLogTree();

}  // namespace kestrel::eventlog
