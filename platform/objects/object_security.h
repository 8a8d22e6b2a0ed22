// Who may open a named object or shared memory: the file mode of its file in
// run/objects/, set at creation whatever the umask.
#pragma once
#include <sys/types.h>

namespace kestrel::obj {

enum class Security {
  kDefault,    // the creator's account only
  kAllAccess,  // every local account
};

inline mode_t ModeFor(Security security) { return security == Security::kAllAccess ? 0666 : 0600; }

}  // namespace kestrel::obj
