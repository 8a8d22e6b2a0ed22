// A fresh Kestrel root for one test case: made on construction, set as the
// process's root (and $KESTREL_ROOT, for child processes), removed afterwards.
#pragma once
#include <filesystem>
#include <string>

namespace kestrel::test {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Folder of the built programs (vexdrv, vexreg, vexctl ...).
std::filesystem::path BinDir();

}  // namespace kestrel::test
