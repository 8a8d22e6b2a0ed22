/*
 * Keeps the session's windows as files in one folder, with no state in memory. Publishing writes a
 * record under a temporary name and renames it; a lookup reads the records one by one, compares
 * class and title, and tests the matching window's socket by connecting to it. Entries whose
 * socket does not answer are removed on the way, so cleaning up after crashed processes needs no
 * service of its own.
 */
#include "winmsg/window_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/root.h"
#include "base/unique_fd.h"

namespace kestrel::winmsg::detail {
namespace {

constexpr std::string_view kRecordSuffix = ".win";
// Class names are at most 256 bytes and titles are limited by Window::Create.
constexpr std::size_t kMaxRecordBytes = 8192;

// Folds A to Z only, whatever the locale; other bytes must match exactly. The sizes are compared
// first, so std::equal cannot run past the end of b.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool ReadRecord(const std::filesystem::path& file, std::string* contents) {
  base::UniqueFd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  // One byte more than allowed, to tell a full record from an overlong one: 8192 bytes pass, 8193
  // are refused.
  contents->resize(kMaxRecordBytes + 1);
  ssize_t n;
  while ((n = read(fd.get(), contents->data(), contents->size())) < 0 && errno == EINTR) {
  }
  if (n < 0 || static_cast<std::size_t>(n) > kMaxRecordBytes) return false;
  contents->resize(static_cast<std::size_t>(n));
  return true;
}

// A window lives while something is bound to its socket.
bool IsLive(const std::string& address) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (address.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, address.c_str(), address.size() + 1);
  base::UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return sock.valid() && connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
}

}  // namespace

err::Status EnsureSessionDir(std::filesystem::path* out) {
  if (!root::Ensure()) return err::kPathNotFound;
  const std::filesystem::path dir = root::SessionDir();
  // An existing folder is fine here; the checks below decide whether it can be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err::kAccessDenied;
  struct stat st;
  // lstat does not follow links, so a symbolic link in the folder's place fails the directory
  // test.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return err::kAccessDenied;
  // Corrects a folder that has other bits, for example 0755.
  if ((st.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0) return err::kAccessDenied;
  *out = dir;
  return err::kSuccess;
}

err::Status PublishWindow(const std::filesystem::path& dir, const std::string& id, std::string_view class_name,
                          std::string_view title) {
  // Class "KestrelStats" with an empty title gives 13 bytes: the 12 letters and the NUL, with
  // nothing after it.
  std::string record(class_name);
  record.push_back('\0');
  record.append(title);
  const std::filesystem::path temp = dir / (id + ".tmp");
  // O_EXCL makes an existing file of that name an error instead of overwriting it.
  base::UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return err::kAccessDenied;
  const bool written = write(fd.get(), record.data(), record.size()) == static_cast<ssize_t>(record.size());
  fd.Reset();
  // Renamed into place, so that a lookup never reads half a record.
  if (!written || rename(temp.c_str(), (dir / (id + std::string(kRecordSuffix))).c_str()) != 0) {
    // The window's destructor removes only the .win and .sock files, so the temporary one has to
    // go here.
    unlink(temp.c_str());
    return err::kWriteFault;
  }
  return err::kSuccess;
}

// Errors are ignored because either file may be missing, as when Create fails before publishing.
void WithdrawWindow(const std::filesystem::path& dir, const std::string& id) {
  unlink((dir / (id + std::string(kRecordSuffix))).c_str());
  unlink((dir / (id + ".sock")).c_str());
}

err::Status LookupWindow(std::string_view class_name, std::optional<std::string_view> title, std::string* address) {
  const std::filesystem::path dir = root::SessionDir();
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
  // Without a folder no window has been made in this session, so the answer is the same as for no
  // match.
  if (!listing) return err::kInvalidWindowHandle;
  std::string record;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view file(entry->d_name);
    // The .tmp and .sock files are passed over, and so is a bare ".win", which would give an empty
    // id.
    if (file.size() <= kRecordSuffix.size() || !file.ends_with(kRecordSuffix)) continue;
    if (!ReadRecord(dir / file, &record)) continue;
    const std::size_t nul = record.find('\0');
    if (nul == std::string::npos) continue;
    if (!EqualsIgnoringCase(std::string_view(record).substr(0, nul), class_name)) continue;
    // No title matches any window of the class, while an empty title matches only windows whose
    // title is empty.
    if (title && !EqualsIgnoringCase(std::string_view(record).substr(nul + 1), *title)) continue;
    const std::string id(file.substr(0, file.size() - kRecordSuffix.size()));
    std::string socket_path = (dir / (id + ".sock")).string();
    // Tested only after class and title match, so leftovers of other classes stay until someone
    // looks for them.
    if (IsLive(socket_path)) {
      *address = std::move(socket_path);
      return err::kSuccess;
    }
    WithdrawWindow(dir, id);  // left behind by a process that ended without closing it
  }
  return err::kInvalidWindowHandle;
}

}  // namespace kestrel::winmsg::detail
