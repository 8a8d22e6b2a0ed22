/*
 * Stores three configuration functions in the hooks, replacing whatever those members held before.
 */
#include "pagesift/config_hooks.h"

#include "pagesift/web_config.h"

namespace kestrel::pagesift {

void UseConfig(FilterHooks& hooks) {
  hooks.http_filter_on = FilterHttpOn;
  hooks.apply_site = ApplySite;
  hooks.cookie_rule_of = CookieRuleOf;
}

}  // namespace kestrel::pagesift
