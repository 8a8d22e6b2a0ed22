/*
 * Hands out heap copies of two constant attribute sets, one open to all accounts and one for
 * administrators, and reads the object security back out of a set. The three key functions differ
 * in name only: they all copy the administrator set. Whoever receives a set owns it and returns it
 * through the matching free function.
 */
#include "security/security_attributes.h"

#include <new>

#include "security/administrator.h"

namespace kestrel::eventlog {
namespace {

constexpr SecurityAttributes kAllAccessSet{security::Access::kAllAccess, obj::Security::kAllAccess};
constexpr SecurityAttributes kAdministratorSet{security::Access::kAdministratorOnly, obj::Security::kDefault};

// Copies the constant so that each caller has a set of its own to free. When memory runs out, *out
// becomes null rather than keeping its old value.
err::Status NewSet(const SecurityAttributes& set, SecurityAttributes** out) {
  if (!out) return err::kInvalidParameter;
  *out = new (std::nothrow) SecurityAttributes(set);
  return *out ? err::kSuccess : err::kNotEnoughMemory;
}

}  // namespace

obj::Security ObjectSecurityOf(const SecurityAttributes* attributes) {
  return attributes ? attributes->object_security : obj::Security::kDefault;
}

extern "C" {

int IsSecuritySupported() { return 1; }

int IsAdministrator() { return security::IsAdministrator() ? 1 : 0; }

err::Status CreateAdminSecurityAttributes(SecurityAttributes** out) { return NewSet(kAdministratorSet, out); }

err::Status CreateKeyModifyAdminSecurityAttributes(SecurityAttributes** out) {
  return NewSet(kAdministratorSet, out);
}

err::Status CreateUserSecurityAttributes(SecurityAttributes** out) { return NewSet(kAdministratorSet, out); }

err::Status FreeSecurityAttributes(SecurityAttributes* attributes) {
  delete attributes;
  return err::kSuccess;
}

SecurityAttributes* GetAllAccess() { return new (std::nothrow) SecurityAttributes(kAllAccessSet); }

void FreeAllAccess(SecurityAttributes* attributes) { FreeSecurityAttributes(attributes); }

}  // extern "C"

}  // namespace kestrel::eventlog
