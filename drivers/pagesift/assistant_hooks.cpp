/*
 * Fills the hook table in two independent steps: one sets the header filter, the other the three
 * assistant entry points.
 */
#include "pagesift/assistant_hooks.h"

#include "pagesift/assistant_queue.h"
#include "pagesift/header_filters.h"

namespace kestrel::pagesift {

void UseHeaderFilters(FilterHooks& hooks) { hooks.filter_headers = FilterHeaders; }

void UseAssistant(FilterHooks& hooks) {
  hooks.answer_cookie = AnswerCookie;
  hooks.answer_content = AnswerContent;
  hooks.forget_connection = ForgetConnection;
}

}  // namespace kestrel::pagesift
