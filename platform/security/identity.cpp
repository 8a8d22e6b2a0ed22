/*
 * Gathers credentials from the process, a connected socket or a path's inode, and compares user
 * and group ids for trust.
 */
#include "security/identity.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::security {

Identity ProcessIdentity() {
  Identity id;
  id.uid = geteuid();
  id.gid = getegid();
  // Size 0 asks for the count alone; if the second call fails, the list ends up empty.
  int count = getgroups(0, nullptr);
  if (count > 0) {
    id.groups.resize(static_cast<std::size_t>(count));
    count = getgroups(count, id.groups.data());
    id.groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  }
  return id;
}

bool PeerIdentity(int socket_fd, Identity* out) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;

  // The group list's size is unknown up front; the kernel reports it with ERANGE.
  std::vector<gid_t> groups(16);
  for (;;) {
    len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) break;
    if (errno != ERANGE) return false;
    // On ERANGE len holds the needed bytes: 20 groups of 4 bytes give 80, so the list grows to 21.
    groups.resize(len / sizeof(gid_t) + 1);
  }
  // Drops the unused slots: 3 groups leave len at 12.
  groups.resize(len / sizeof(gid_t));

  // Filled in after both queries succeed, so a failure leaves *out as it was.
  out->uid = cred.uid;
  out->gid = cred.gid;
  out->groups = std::move(groups);
  return true;
}

bool OwnerOf(const std::filesystem::path& path, Owner* out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  out->uid = st.st_uid;
  out->gid = st.st_gid;
  return true;
}

bool IsTrustedBy(const Identity& who, const Owner& owner) {
  if (who.uid == 0 || who.uid == owner.uid || who.gid == owner.gid) return true;
  return std::find(who.groups.begin(), who.groups.end(), owner.gid) != who.groups.end();
}

}  // namespace kestrel::security
