// Administrators of Kestrel: root, the owner of the Kestrel root, or a member
// of the root's group. The root folder's ownership is the whole configuration.
#pragma once
#include "security/identity.h"

namespace kestrel::security {

// Owner and group of the Kestrel root folder; false when it does not exist.
bool RootOwner(Owner* out);

// Whether this process acts as an administrator. Without a root folder only
// root does.
bool IsAdministrator();

}  // namespace kestrel::security
