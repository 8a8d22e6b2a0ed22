/*
 * Points three of the module's hooks at the state builder, the reply recognizer and the request
 * parser.
 */
#include "pagesift/parser_hooks.h"

#include "pagesift/parser_states.h"
#include "pagesift/recognizer_walk.h"
#include "pagesift/request_path.h"

namespace kestrel::pagesift {

void UseParser(FilterHooks& hooks) {
  hooks.build_states = BuildStates;
  hooks.recognize = RecognizeReply;
  hooks.parse_request = ParseRequest;
}

}  // namespace kestrel::pagesift
