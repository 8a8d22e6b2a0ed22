/*
 * Reads the root folder's ownership afresh for a check; effective uid 0 passes without it.
 */
#include "security/administrator.h"

#include <unistd.h>

#include "base/root.h"

namespace kestrel::security {

bool RootOwner(Owner* out) { return OwnerOf(root::Dir(), out); }

bool IsAdministrator() {
  if (geteuid() == 0) return true;
  Owner owner;
  return RootOwner(&owner) && IsTrustedBy(ProcessIdentity(), owner);
}

}  // namespace kestrel::security
