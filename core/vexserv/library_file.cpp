/*
 * Opens a library through the base loader and, on failure, hands dlerror's text to the caller as
 * the reason.
 */
#include "vexserv/library_file.h"

#include <dlfcn.h>

#include "base/installation_folder.h"

namespace kestrel::vexserv {

void* OpenSuiteLibrary(const char* file, std::string* error) {
  void* handle = base::OpenSuiteLibrary(file, RTLD_NOW);
  if (!handle) *error = dlerror();
  return handle;
}

}  // namespace kestrel::vexserv
