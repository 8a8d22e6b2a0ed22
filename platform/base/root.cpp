/*
 * Works out where the program keeps its files and creates the root on request. Every path is
 * computed anew at each call from the override, the environment and the disk, so a later SetRoot
 * or the system root's appearance changes the answers.
 */
#include "base/root.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace kestrel::root {
namespace {

constexpr const char* kSystemRoot = "/var/lib/kestrel";

// Guards g_override. It is not recursive, so no function may call another that locks while holding
// it.
std::mutex g_lock;
std::filesystem::path g_override;

std::filesystem::path FromEnv(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset.
  return (v && *v) ? std::filesystem::path(v) : std::filesystem::path();
}

std::filesystem::path HomeSub(const char* xdg, const char* fallback) {
  std::filesystem::path base = FromEnv(xdg);
  if (base.empty()) {
    std::filesystem::path home = FromEnv("HOME");
    base = (home.empty() ? std::filesystem::path("/tmp") : home) / fallback;
  }
  return base / "kestrel";
}

bool MakeDir(const std::filesystem::path& p, std::filesystem::perms mode) {
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) return true;
  // create_directories returns false when the folder already exists, as when another process made
  // it meanwhile, so look again before failing.
  if (!std::filesystem::create_directories(p, ec) && !std::filesystem::is_directory(p, ec)) return false;
  // Set explicitly because the umask trims the mode at creation; a folder found in place keeps its
  // own.
  std::filesystem::permissions(p, mode, ec);
  return true;
}

}  // namespace

void SetRoot(const std::filesystem::path& dir) {
  std::lock_guard lock(g_lock);
  g_override = dir.empty() ? dir : std::filesystem::absolute(dir);
}

bool IsExplicit() {
  std::lock_guard lock(g_lock);
  return !g_override.empty() || !FromEnv("KESTREL_ROOT").empty();
}

std::filesystem::path Dir() {
  {
    std::lock_guard lock(g_lock);
    if (!g_override.empty()) return g_override;
  }
  std::filesystem::path env = FromEnv("KESTREL_ROOT");
  if (!env.empty()) return std::filesystem::absolute(env);
  // Everyone shares the machine's root once it exists, so that a person's
  // tools reach the system's daemon; before that, a user works in a root of
  // their own.
  std::error_code ec;
  if (geteuid() == 0 || std::filesystem::is_directory(kSystemRoot, ec)) return kSystemRoot;
  return HomeSub("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path RunDir() { return Dir() / "run"; }

std::filesystem::path SessionDir() { return RunDir() / ("session-" + std::to_string(getuid())); }

std::filesystem::path UserConfigDir() {
  if (IsExplicit()) return Dir() / ("user-" + std::to_string(getuid()));
  return HomeSub("XDG_CONFIG_HOME", ".config");
}

bool Ensure() {
  using P = std::filesystem::perms;
  // The root comes first: making run/ would create it as a mere parent, without this mode.
  return MakeDir(Dir(), P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec) &&
         MakeDir(RunDir(), P::all | P::sticky_bit);
}

}  // namespace kestrel::root
