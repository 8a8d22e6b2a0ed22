/*
 * Points the process and its children at a throwaway root folder.
 */
#include "testsupport/temp_root.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "base/root.h"

namespace kestrel::test {

TempRoot::TempRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in tmpl.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  root::SetRoot(path_);
  setenv("KESTREL_ROOT", path_.c_str(), 1);
  root::Ensure();
}

TempRoot::~TempRoot() {
  root::SetRoot({});
  unsetenv("KESTREL_ROOT");
  std::error_code ec;
  // The error code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path BinDir() { return KESTREL_BIN_DIR; }

}  // namespace kestrel::test
