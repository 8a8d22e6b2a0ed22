// Where the settings password lives, in the machine's hive:
//
//   HKEY_LOCAL_MACHINE\Software\Microsoft\AccessGuard
//     "GuardDigest"   REG_BINARY, 16 bytes: MD5 of the password's bytes
//     "GuardEnabled"  REG_BINARY, 4 bytes: little-endian flag, non-zero = on
//
// The password itself is never stored. Everyone may read the key; only
// administrators (root, the owner of the Kestrel root or a member of its
// group) may write it, so a write by anyone else fails before the registry
// is touched.
#pragma once
#include <cstdint>
#include <optional>

#include "base/win32_errors.h"
#include "password/md5.h"

namespace kestrel::pw {

inline constexpr char kPasswordKey[] = "Software\\Microsoft\\AccessGuard";
inline constexpr char kDigestValue[] = "GuardDigest";
inline constexpr char kUseFlagValue[] = "GuardEnabled";

// The stored digest: present when the value reads as REG_BINARY of at most
// 16 bytes (a shorter one is padded with zeros, and so matches nothing).
std::optional<Md5Digest> ReadStoredDigest();

// The stored flag when the value reads as REG_BINARY of at most 4 bytes, else 0.
std::uint32_t ReadUseFlag();

// Write the values, creating the key when missing. kAccessDenied for a
// caller who is not an administrator; the registry's error otherwise.
err::Status WriteDigest(const Md5Digest& digest);
err::Status WriteUseFlag(std::uint32_t flag);

}  // namespace kestrel::pw
