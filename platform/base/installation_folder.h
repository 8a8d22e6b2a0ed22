// Folders of the installation, found from the running program: a program in
// <prefix>/bin has its libraries in <prefix>/lib and its shared data in
// <prefix>/share. The build tree has the same shape.
#pragma once
#include <filesystem>
#include <string_view>

namespace kestrel::base {

// <prefix>/<folder> for the running program; empty when its path is unknown.
std::filesystem::path InstallationFolder(std::string_view folder);

// A library of the suite, as dlopen with `flags` opens it: from the lib
// folder beside the program when it is there, else by the loader's search.
// Null when neither loads (dlerror() tells why).
void* OpenSuiteLibrary(const char* file, int flags);

}  // namespace kestrel::base
