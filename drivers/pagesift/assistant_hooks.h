// Plugs the header privacy filters and the assistant queue into the
// module's hooks.
#pragma once
#include "pagesift/filter_hooks.h"

namespace kestrel::pagesift {

void UseHeaderFilters(FilterHooks& hooks);
void UseAssistant(FilterHooks& hooks);

}  // namespace kestrel::pagesift
