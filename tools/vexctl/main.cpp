/*
 * Passes the arguments without the program name to RunVexctl, whose result becomes the exit
 * status.
 */
#include <iostream>

#include "vexctl/vexctl_command.h"

int main(int argc, char** argv) {
  return kestrel::vexctl::RunVexctl({argv + 1, argv + argc}, std::cout, std::cerr);
}
