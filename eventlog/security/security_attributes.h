// Security attribute sets: what an object guarded by a set gets on this
// platform. A file, folder or socket gets the mode and group of file_access
// (security/file_access.h); a named object or shared memory gets the mode of
// object_security (objects/object_security.h).
//
//   set                                     file_access         object_security
//   GetAllAccess                            kAllAccess          kAllAccess
//   CreateAdminSecurityAttributes           kAdministratorOnly  kDefault
//   CreateKeyModifyAdminSecurityAttributes  kAdministratorOnly  kDefault
//   CreateUserSecurityAttributes            kAdministratorOnly  kDefault
//
// The three key sets are meant for registry keys, which carry no security of
// their own here: the machine hive's file mode (0644, writable by its owner
// only) guards every key in it, so those sets change nothing about a key.
// Applied to a file, kAdministratorOnly keeps the creator as owner and gives
// the administrators' group full access; other accounts get none.
//
// The functions have C linkage: the event library exports them.
#pragma once
#include <cstdint>

#include "base/win32_errors.h"
#include "objects/object_security.h"
#include "security/file_access.h"

namespace kestrel::eventlog {

struct SecurityAttributes {
  security::Access file_access;
  obj::Security object_security;
};

// Who may open a named object guarded by the set; kDefault for none.
obj::Security ObjectSecurityOf(const SecurityAttributes* attributes);

extern "C" {

// 1: the security functions are always present.
int IsSecuritySupported();

// 1 when this process acts as an administrator of Kestrel (security/administrator.h), else 0.
int IsAdministrator();

// 0 and a new set in *out; 8 without memory, 87 for a null out.
err::Status CreateAdminSecurityAttributes(SecurityAttributes** out);
err::Status CreateKeyModifyAdminSecurityAttributes(SecurityAttributes** out);
err::Status CreateUserSecurityAttributes(SecurityAttributes** out);

// Frees a set (or nothing); always 0.
err::Status FreeSecurityAttributes(SecurityAttributes* attributes);

// A new set that lets every account use what it guards; null without memory.
SecurityAttributes* GetAllAccess();
void FreeAllAccess(SecurityAttributes* attributes);

}  // extern "C"

}  // namespace kestrel::eventlog
