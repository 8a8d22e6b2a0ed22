// Plugs the reply recognizer and the request path into the module's hooks.
#pragma once
#include "pagesift/filter_hooks.h"

namespace kestrel::pagesift {

void UseParser(FilterHooks& hooks);

}  // namespace kestrel::pagesift
