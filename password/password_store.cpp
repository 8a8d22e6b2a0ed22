/*
 * Keeps the password's digest and its use flag as binary values under one machine-wide key. Reads
 * and writes each go through a shared helper that opens the key, handles one value and closes the
 * key again.
 */
#include "password/password_store.h"

#include <algorithm>

#include "registry/registry.h"
#include "security/administrator.h"

namespace kestrel::pw {
namespace {

// Reads a REG_BINARY value of at most `size` bytes into `data` (zeroed first).
bool ReadBinary(const char* name, std::uint8_t* data, std::uint32_t size) {
  reg::Key key = nullptr;
  if (reg::OpenKey(reg::LocalMachine(), kPasswordKey, reg::kQueryValue, &key) != err::kSuccess) return false;
  std::fill(data, data + size, 0);
  std::uint32_t type = reg::kNone;
  // size goes in as the buffer's capacity.
  const err::Status s = reg::QueryValue(key, name, &type, data, &size);
  reg::CloseKey(key);
  // A value of another type is refused even if it fits.
  return s == err::kSuccess && type == reg::kBinary;
}

err::Status WriteBinary(const char* name, const void* data, std::uint32_t size) {
  // Checked before CreateKey, so a refused caller leaves no new key behind.
  if (!security::IsAdministrator()) return err::kAccessDenied;
  reg::Key key = nullptr;
  err::Status s = reg::CreateKey(reg::LocalMachine(), kPasswordKey, "", reg::kAllAccess, &key);
  if (s != err::kSuccess) return s;
  s = reg::SetValue(key, name, reg::kBinary, data, size);
  reg::CloseKey(key);
  return s;
}

}  // namespace

std::optional<Md5Digest> ReadStoredDigest() {
  Md5Digest digest;
  if (!ReadBinary(kDigestValue, digest.data(), digest.size())) return std::nullopt;
  return digest;
}

std::uint32_t ReadUseFlag() {
  std::uint8_t bytes[4];
  if (!ReadBinary(kUseFlagValue, bytes, sizeof bytes)) return 0;
  // The top byte is cast first, as shifting it as an int could reach the sign bit. Bytes 01 00 00
  // 00 give 1.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

err::Status WriteDigest(const Md5Digest& digest) {
  return WriteBinary(kDigestValue, digest.data(), static_cast<std::uint32_t>(digest.size()));
}

err::Status WriteUseFlag(std::uint32_t flag) {
  // Low byte first, the order ReadUseFlag expects.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(flag), static_cast<std::uint8_t>(flag >> 8),
                                 static_cast<std::uint8_t>(flag >> 16), static_cast<std::uint8_t>(flag >> 24)};
  return WriteBinary(kUseFlagValue, bytes, sizeof bytes);
}

}  // namespace kestrel::pw
