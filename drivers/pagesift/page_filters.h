// Plugs the active content filter and the ad filter into the recognizer's
// element actions and the module's hooks.
#pragma once
#include "pagesift/filter_hooks.h"

namespace kestrel::pagesift {

void UsePageFilters(FilterHooks& hooks);

}  // namespace kestrel::pagesift
