/*
 * Connects the content and ad filters to the module by storing function pointers, and runs none of
 * them itself.
 */
#include "pagesift/page_filters.h"

#include "pagesift/active_content.h"
#include "pagesift/ad_elements.h"
#include "pagesift/ad_request.h"
#include "pagesift/assistant_queue.h"
#include "pagesift/element_rescan.h"
#include "pagesift/parser_states.h"

namespace kestrel::pagesift {

// Has to run before BuildStates, which copies these pointers into each connection's nodes: a later
// change would not reach connections already built.
void UsePageFilters(FilterHooks& hooks) {
  ElementActions& page = PageActions();
  page.blink_end = BlinkEnd;
  page.element_end = ElementEnd;
  page.animation_stop = AnimationStop;
  page.src_attr = SrcAttr;
  page.href_attr = HrefAttr;
  page.url_value_end = UrlValueEnd;
  page.name_seen = NameSeen;
  page.name_flag = NameFlag;
  page.href_seen = HrefSeen;
  page.anchor_end = AnchorEnd;
  page.script_start = ScriptStart;
  page.script_end = ScriptEnd;
  page.applet_end = AppletEnd;
  page.object_end = ObjectEnd;
  // The hook only reports whether there was an answer; the pointer itself is dropped.
  hooks.answer_ad_request = [](HttpScb* scb, coredriver::SendRecord* request) {
    return CheckAdRequest(scb, request) != nullptr;
  };
  hooks.deferred_actions = RunDeferredActions;
  ContentHooks().report_removed = ReportContentRemoved;
}

}  // namespace kestrel::pagesift
