// The 77 states of the reply recognizer, built per connection from one
// table, and the element actions that the page filters plug into it.
#pragma once
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// Well-known states.
inline constexpr unsigned kStateHeaderLine = 8;
inline constexpr unsigned kStateChunkLine = 9;
inline constexpr unsigned kStateHtml = 10;
inline constexpr unsigned kStateBody = 29;
inline constexpr unsigned kStateChunkTail = 30;
inline constexpr unsigned kStateAnimation = 46;

// The actions of the element states belong to the page filters; a null one
// leaves its state without an action. Set before the module is initialised.
struct ElementActions {
  ParserAction blink_end = nullptr;
  ParserAction element_end = nullptr;
  ParserAction animation_stop = nullptr;
  ParserAction src_attr = nullptr;
  ParserAction href_attr = nullptr;
  ParserAction url_value_end = nullptr;
  ParserAction name_seen = nullptr;
  ParserAction name_flag = nullptr;
  ParserAction href_seen = nullptr;
  ParserAction anchor_end = nullptr;
  ParserAction script_start = nullptr;
  ParserAction script_end = nullptr;
  ParserAction applet_end = nullptr;
  ParserAction object_end = nullptr;
};

ElementActions& PageActions();

// Fills the zeroed state array of a new connection. Afterwards actions
// change only match states and actions: the texts, kinds, budgets and
// mismatch states stay the table's, and the walk reads them once for every
// connection (search_cycles.h).
void BuildStates(HttpScb* scb);

}  // namespace kestrel::pagesift
