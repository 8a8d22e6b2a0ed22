// Who a process is, who owns a guarded object, and when the one may act for
// the other. The administrator test and the control device's peer check both
// come down to IsTrustedBy().
#pragma once
#include <filesystem>
#include <sys/types.h>
#include <vector>

namespace kestrel::security {

// The credentials a check looks at: effective user and group, and the
// supplementary groups.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The user and group that an object belongs to.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// This process's effective credentials.
Identity ProcessIdentity();

// The credentials of the process at the other end of a connected Unix socket,
// as the kernel recorded them (SO_PEERCRED, SO_PEERGROUPS). False when the
// kernel cannot tell; callers then refuse the peer.
bool PeerIdentity(int socket_fd, Identity* out);

// Owner and group of a file or folder; false when it cannot be read.
bool OwnerOf(const std::filesystem::path& path, Owner* out);

// Root, the owner's user, or a member of the owner's group (primary or
// supplementary).
bool IsTrustedBy(const Identity& who, const Owner& owner);

}  // namespace kestrel::security
