// The stream control block of one filtered connection and the state record
// of its reply recognizer.
//
// Field order is the original's with 64-bit pointers: every pointer is 8
// bytes and keeps its natural alignment, so the 32-bit fields that follow a
// pointer group are padded where the compiler needs it. Nothing outside the
// module sees the layout; the order is kept so that the recognizer's code
// reads as its tables do.
#pragma once
#include <cstddef>
#include <cstdint>

#include "coredriver/core_handles.h"
#include "coredriver/transfer_records.h"

namespace kestrel::pagesift {

struct HttpScb;
struct SiteRecord;  // a site of the web filter configuration

// Called with the connection when a state's text has been matched, or when
// the region budget runs out.
using ParserAction = void (*)(HttpScb* scb);

// One state of the reply recognizer.
struct ParserNode {
  char text[12];               // capitals, zero-terminated and zero-padded
  std::uint32_t text_length;
  ParserAction action;         // null: none
  std::uint32_t kind;          // kKind* bits
  std::int32_t budget;         // nonzero: the region budget on entering the state
  ParserNode* mismatch_state;
  ParserNode* match_state;     // actions may change it at run time
};

inline constexpr std::uint32_t kParserStateCount = 77;

inline constexpr std::uint32_t kKindSearch = 0x1;
inline constexpr std::uint32_t kKindAlternative = 0x2;
inline constexpr std::uint32_t kKindAdvance = 0x4;
inline constexpr std::uint32_t kKindReleaseWhileSearching = 0x8;

// A place in the queued data: its block, the byte and the bytes left in it.
struct ScbCursor {
  coredriver::PacketRecord* block;
  std::uint8_t* position;
  std::uint32_t left;
};

inline constexpr std::size_t kUrlSize = 263;
inline constexpr std::size_t kUrlPrefixLength = 7;  // "http://"
inline constexpr std::size_t kHostSize = kUrlSize - kUrlPrefixLength;

struct HttpScb {
  coredriver::PacketRecord* queue_head;  // oldest block not yet released
  coredriver::PacketRecord* queue_tail;
  ScbCursor mark;                        // first byte not yet consumed
  ScbCursor scan;                        // byte being compared
  coredriver::PacketRecord* hold_point;  // first block that must stay; null: all may go
  ScbCursor work;                        // for the actions
  const char* match;                     // next character of the current state's text
  ParserNode* current_state;
  ParserNode* states;                    // kParserStateCount of them
  ParserAction region_action;            // null: restart at state 0
  std::int32_t region_budget;
  std::int32_t queued_count;
  std::int32_t queued_bytes;
  std::uint32_t flags;                   // kFlag*; changed only through scb_flags.h
  std::int32_t content_length;           // -1: none
  std::uint32_t remote_address;          // IPv4, network order in memory
  char url[kUrlSize];                    // "http://" + host buffer (+ path)
  const SiteRecord* site;
  std::uint32_t site_flags;
  const char* cookie_reply;
  const char* referer_reply;
  const char* agent_reply;
  const char* from_reply;
  HttpScb* next;                         // global list
  HttpScb* previous;
  std::int32_t busy;                     // -1 when nobody runs the pump
  coredriver::PendingRequest pending_flush;
  coredriver::PendingRequest pending_disconnect;
  // Not in the original layout: the page filters' account of a SCRIPT or
  // APPLET held across chunks, so that its chunk-size lines are read and
  // never overwritten.
  ScbCursor chunk_line;                  // next byte of a chunk-size line inside the element
  std::int32_t held_chunk_left;          // chunk data from the element's "<" on; 0: not chunked
  std::uint32_t chunk_line_state;        // progress through that line

  char* host() { return url + kUrlPrefixLength; }
};

// The 64-bit layout: cursors of 24 bytes (pointer, pointer, 32-bit, 4 bytes
// of padding); the 32-bit group from the region budget to the remote
// address at 128 to 151; the URL at 152; the site at 416 after padding; the
// busy counter at 480; 504 bytes of the original fields, 536 in all.
static_assert(sizeof(ScbCursor) == 24);
static_assert(offsetof(HttpScb, mark) == 16 && offsetof(HttpScb, hold_point) == 64);
static_assert(offsetof(HttpScb, region_budget) == 128 && offsetof(HttpScb, url) == 152);
static_assert(offsetof(HttpScb, site) == 416 && offsetof(HttpScb, busy) == 480);
static_assert(offsetof(HttpScb, chunk_line) == 504 && sizeof(HttpScb) == 536);
static_assert(sizeof(ParserNode) == 48);

inline constexpr std::uint32_t kFlagFiltering = 0x1;
inline constexpr std::uint32_t kFlagStatus200 = 0x2;
inline constexpr std::uint32_t kFlagSkipping = 0x4;
inline constexpr std::uint32_t kFlagHtml = 0x8;
inline constexpr std::uint32_t kFlagChunked = 0x10;
inline constexpr std::uint32_t kFlagFlushRequested = 0x20;
inline constexpr std::uint32_t kFlagDisconnectRequested = 0x40;
inline constexpr std::uint32_t kFlagSrcLast = 0x80;
inline constexpr std::uint32_t kFlagGif = 0x100;
inline constexpr std::uint32_t kFlagPlainText = 0x200;
inline constexpr std::uint32_t kFlagNameSeen = 0x400;
inline constexpr std::uint32_t kFlagReadingSrc = 0x800;
inline constexpr std::uint32_t kFlagSuspended = 0x1000;
inline constexpr std::uint32_t kFlagBlankHeld = 0x2000;
inline constexpr std::uint32_t kFlagScanPopups = 0x4000;
inline constexpr std::uint32_t kFlagCloseRequested = 0x8000;
inline constexpr std::uint32_t kFlagHrefSeen = 0x10000;
inline constexpr std::uint32_t kFlagScriptHeld = 0x20000;
inline constexpr std::uint32_t kFlagInsideScript = 0x40000;

}  // namespace kestrel::pagesift
