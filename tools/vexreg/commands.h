// Carries out one checked vexreg command against the registry.
#pragma once
#include <ostream>

#include "vexreg/command_line.h"

namespace kestrel::vexreg {

// Output lines go to out, a failure as one line "vexreg: <what>: <reason>" to
// err. Returns the exit code: 0 success, 1 failure.
int RunCommand(const Command& command, std::ostream& out, std::ostream& err);

}  // namespace kestrel::vexreg
