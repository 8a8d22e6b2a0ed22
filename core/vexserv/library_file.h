// The suite's shared libraries as vexserv loads them: from the lib/ folder
// beside the program's folder, else by the loader's search path.
#pragma once
#include <string>

namespace kestrel::vexserv {

// The handle of the library file (dlopen), or null with the loader's reason.
void* OpenSuiteLibrary(const char* file, std::string* error);

}  // namespace kestrel::vexserv
