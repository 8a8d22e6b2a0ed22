/*
 * Keeps the recognizer's transitions in one constant table and expands it into each connection's
 * own node array. Rows link to each other by index and name their actions by an enum, because node
 * addresses and element actions are known only at run time. BuildStates turns the indexes into
 * pointers within that array, and ActionOf turns the enum values into functions. ActionOf reads
 * the shared PageActions object, so that must be filled first; nodes keep the pointers it held
 * when they were built.
 */
#include "pagesift/parser_states.h"

#include <cstring>
#include <string>

#include "pagesift/http_actions.h"

namespace kestrel::pagesift {

namespace {

// kRelease to kSkipBody map to fixed functions; from kBlinkEnd on, a value picks a field of
// PageActions and may yield null. A new value needs a case in ActionOf, or its states get no
// action.
enum class Act {
  kNone, kRelease, kMarkStart, kStatusLine, kHeaderLine, kChunkLine, kSkipBody,
  kBlinkEnd, kElementEnd, kAnimationStop, kSrcAttr, kHrefAttr, kUrlValueEnd, kNameSeen,
  kNameFlag, kHrefSeen, kAnchorEnd, kScriptStart, kScriptEnd, kAppletEnd, kObjectEnd,
};

// Marks rows 8 and 9, which have no fixed successor: BuildStates stores a null match state there,
// and an action has to set it. It is no valid row index, so test for it before indexing.
constexpr int kSetByActions = -1;

// A row's position is its state number. Inserting or removing one shifts those after it, and the
// links and the kState constants in the header must follow.
struct StateRow {
  const char* text;
  std::uint32_t kind;
  std::int32_t budget;
  Act action;
  // The row to go to when the text does not match; chained, these form a list of alternatives.
  // After "<", row 10 leads to 67 (APPLET), whose mismatch leads to 11 (A), then 12 (BLINK), 31
  // (IFRAME) and on. APPLET comes before A, which would otherwise match its first letter. A row
  // naming itself, such as 16, stays until its text comes.
  int mismatch;
  int match;
};

// In state order. Letters are matched through the lower-case table, so a
// capital also matches its small letter.
constexpr StateRow kStates[kParserStateCount] = {
    {"H", 0x9, 1, Act::kRelease, 0, 1},                     // 0
    {"T", 0x9, 1, Act::kRelease, 0, 2},                     // 1
    {"T", 0x9, 1, Act::kRelease, 0, 3},                     // 2
    {"P", 0x9, 1, Act::kRelease, 0, 4},                     // 3
    {"/", 0x1, 1, Act::kNone, 0, 5},                        // 4
    {" ", 0x1, 4, Act::kMarkStart, 5, 6},                   // 5
    {" ", 0x1, 4, Act::kStatusLine, 6, 7},                  // 6
    {"\n", 0x1, 0x7FFFFFFF, Act::kMarkStart, 7, 8},         // 7
    {"\n", 0x1, 0, Act::kHeaderLine, 8, kSetByActions},     // 8
    {"\n", 0x1, 0, Act::kChunkLine, 9, kSetByActions},      // 9
    {"<", 0x9, 0, Act::kMarkStart, 10, 67},                 // 10
    {"A", 0x2, 0, Act::kNone, 12, 17},                      // 11
    {"BLINK", 0x2, 0, Act::kNone, 31, 16},                  // 12
    {"", 0xC, 0, Act::kRelease, 10, 10},                    // 13
    {"</A", 0x2, 0, Act::kNone, 15, 22},                    // 14
    {"<A", 0x4, 0, Act::kMarkStart, 14, 17},                // 15
    {">", 0x1, 0, Act::kBlinkEnd, 16, 10},                  // 16
    {" ", 0x2, 0, Act::kNone, 18, 52},                      // 17
    {"\t", 0x2, 0, Act::kNone, 19, 52},                     // 18
    {"\n", 0x2, 0, Act::kNone, 20, 52},                     // 19
    {"\r", 0x2, 0, Act::kNone, 21, 52},                     // 20
    {"", 0xC, 0, Act::kRelease, 10, 10},                    // 21
    {">", 0x2, 0, Act::kElementEnd, 23, 10},                // 22
    {" ", 0x2, 0, Act::kNone, 24, 28},                      // 23
    {"\t", 0x2, 0, Act::kNone, 25, 28},                     // 24
    {"\n", 0x2, 0, Act::kNone, 26, 28},                     // 25
    {"\r", 0x2, 0, Act::kNone, 27, 28},                     // 26
    {"", 0x4, 0, Act::kRelease, 14, 14},                    // 27
    {">", 0x1, 0, Act::kElementEnd, 28, 10},                // 28
    {"^", 0x9, 0, Act::kSkipBody, 29, 29},                  // 29
    {"\n", 0x1, 0, Act::kMarkStart, 30, 9},                 // 30
    {"IFRAME", 0x2, 0, Act::kNone, 50, 32},                 // 31
    {"</IFRAME", 0x1, 0, Act::kNone, 32, 22},               // 32
    {"IMG", 0x2, 0, Act::kNone, 66, 34},                    // 33
    {">", 0x1, 0, Act::kElementEnd, 34, 10},                // 34
    {"SRC", 0x2, 0, Act::kSrcAttr, 36, 37},                 // 35
    {"HREF", 0x4, 0, Act::kHrefAttr, 35, 37},               // 36
    {"=", 0x1, 0, Act::kNone, 37, 38},                      // 37
    {"\"", 0x2, 0, Act::kMarkStart, 39, 42},                // 38
    {" ", 0x2, 0, Act::kNone, 40, 38},                      // 39
    {"\t", 0x2, 0, Act::kNone, 41, 38},                     // 40
    {"", 0x1, 0, Act::kMarkStart, 44, 44},                  // 41
    {"\"", 0x2, 0, Act::kUrlValueEnd, 43, 35},              // 42
    {">", 0x4, 0, Act::kUrlValueEnd, 42, 35},               // 43
    {" ", 0x2, 0, Act::kUrlValueEnd, 45, 35},               // 44
    {">", 0x4, 0, Act::kUrlValueEnd, 44, 35},               // 45
    {"GIF89a", 0x1, 0, Act::kNone, 29, 47},                 // 46
    {"NETSCAPE2.0", 0x1, 0, Act::kAnimationStop, 47, 29},   // 47
    {"LAYER", 0x2, 0, Act::kNone, 33, 49},                  // 48
    {"</LAYER", 0x1, 0, Act::kNone, 49, 22},                // 49
    {"ILAYER", 0x2, 0, Act::kNone, 48, 51},                 // 50
    {"</ILAYER", 0x1, 0, Act::kNone, 51, 22},               // 51
    {"NAME", 0x2, 0, Act::kNameSeen, 76, 58},               // 52
    {" ", 0x2, 0, Act::kNone, 54, 52},                      // 53
    {"\t", 0x2, 0, Act::kNone, 55, 52},                     // 54
    {"\n", 0x2, 0, Act::kNone, 56, 52},                     // 55
    {"\r", 0x2, 0, Act::kNone, 57, 52},                     // 56
    {">", 0x4, 0, Act::kNone, 53, 75},                      // 57
    {"=", 0x2, 0, Act::kNameFlag, 59, 53},                  // 58
    {" ", 0x2, 0, Act::kNone, 60, 58},                      // 59
    {"\t", 0x2, 0, Act::kNone, 61, 58},                     // 60
    {"\n", 0x2, 0, Act::kNone, 62, 58},                     // 61
    {"\r", 0x2, 0, Act::kNone, 63, 58},                     // 62
    {">", 0x4, 0, Act::kNone, 58, 14},                      // 63
    {"!--", 0x2, 0, Act::kRelease, 13, 65},                 // 64
    {">", 0x1, 0, Act::kNone, 65, 10},                      // 65
    {"SCRIPT", 0x2, 0, Act::kScriptStart, 68, 69},          // 66
    {"APPLET", 0x2, 0, Act::kScriptStart, 11, 71},          // 67
    {"OBJECT", 0x2, 0, Act::kNone, 64, 73},                 // 68
    {"</SCRIPT", 0x1, 0, Act::kNone, 69, 70},               // 69
    {">", 0x1, 0, Act::kScriptEnd, 70, 10},                 // 70
    {"</APPLET", 0x1, 0, Act::kNone, 71, 72},               // 71
    {">", 0x1, 0, Act::kAppletEnd, 72, 10},                 // 72
    {"</OBJECT", 0x1, 0, Act::kNone, 73, 74},               // 73
    {">", 0x1, 0, Act::kObjectEnd, 74, 10},                 // 74
    {"", 0x1, 0, Act::kAnchorEnd, 14, 14},                  // 75
    {"HREF", 0x2, 0, Act::kHrefSeen, 53, 58},               // 76
};

// Uses char_traits because std::strlen is not constexpr. The >= keeps a byte for the terminating
// zero: NETSCAPE2.0 has 11 characters and needs a field of at least 12.
constexpr bool TextsFit() {
  for (const StateRow& row : kStates)
    if (std::char_traits<char>::length(row.text) >= sizeof(ParserNode::text)) return false;
  return true;
}
// BuildStates copies without a length check and relies on this. A table with too few rows fails
// here too: the absent rows have a null text, whose length is no constant expression.
static_assert(TextsFit());

ParserAction ActionOf(Act act) {
  const ElementActions& page = PageActions();
  switch (act) {
    case Act::kNone: return nullptr;
    case Act::kRelease: return Release;
    case Act::kMarkStart: return MarkStart;
    case Act::kStatusLine: return StatusLine;
    case Act::kHeaderLine: return HeaderLine;
    case Act::kChunkLine: return ChunkLine;
    case Act::kSkipBody: return SkipBody;
    case Act::kBlinkEnd: return page.blink_end;
    case Act::kElementEnd: return page.element_end;
    case Act::kAnimationStop: return page.animation_stop;
    case Act::kSrcAttr: return page.src_attr;
    case Act::kHrefAttr: return page.href_attr;
    case Act::kUrlValueEnd: return page.url_value_end;
    case Act::kNameSeen: return page.name_seen;
    case Act::kNameFlag: return page.name_flag;
    case Act::kHrefSeen: return page.href_seen;
    case Act::kAnchorEnd: return page.anchor_end;
    case Act::kScriptStart: return page.script_start;
    case Act::kScriptEnd: return page.script_end;
    case Act::kAppletEnd: return page.applet_end;
    case Act::kObjectEnd: return page.object_end;
  }
  // Reached only for a value outside the enum. Leaving out a default case lets compilers warn when
  // an enumerator is not handled.
  return nullptr;
}

}  // namespace

// One object for the whole module, with null fields until the filters are plugged in. Access takes
// no lock, so finish writing before connections are built.
ElementActions& PageActions() {
  static ElementActions actions;
  return actions;
}

void BuildStates(HttpScb* scb) {
  ParserNode* states = scb->states;
  for (std::uint32_t i = 0; i < kParserStateCount; ++i) {
    const StateRow& row = kStates[i];
    ParserNode& node = states[i];
    node.text_length = static_cast<std::uint32_t>(std::strlen(row.text));
    std::memset(node.text, 0, sizeof(node.text));
    std::memcpy(node.text, row.text, node.text_length);
    node.action = ActionOf(row.action);
    node.kind = row.kind;
    node.budget = row.budget;
    // Links point into this connection's own array, so a bytewise copy of the nodes elsewhere
    // would still lead back here.
    node.mismatch_state = &states[row.mismatch];
    node.match_state = row.match == kSetByActions ? nullptr : &states[row.match];
  }
}

}  // namespace kestrel::pagesift
