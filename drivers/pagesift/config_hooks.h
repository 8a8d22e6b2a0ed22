// Plugs the web filter configuration into the connection machinery.
#pragma once
#include "pagesift/filter_hooks.h"

namespace kestrel::pagesift {

void UseConfig(FilterHooks& hooks);

}  // namespace kestrel::pagesift
