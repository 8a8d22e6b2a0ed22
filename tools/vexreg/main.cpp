// vexreg: reads and writes the Kestrel registry, imports and exports REGEDIT4 text.
#include <iostream>
#include <string>
#include <vector>

#include "vexreg/command_line.h"
#include "vexreg/commands.h"

int main(int argc, char** argv) {
  using namespace kestrel::vexreg;
  const std::vector<std::string> args(argv + 1, argv + argc);
  Command command;
  std::string error;
  if (!ParseCommandLine(args, &command, &error)) {
    std::cerr << "vexreg: " << error << '\n' << kUsage;
    return 2;
  }
  return RunCommand(command, std::cout, std::cerr);
}
