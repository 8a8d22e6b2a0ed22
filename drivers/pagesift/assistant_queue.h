// The assistant queue: decisions of the filter that belong to the user (a
// cookie to send, a script, applet or object to run) wait here while one
// prompt at a time goes out through the core's alert service. The user's
// answer, and any site rule written meanwhile, settle the waiting entries.
//
// At most kAssistantQueueLimit entries wait at once; an item past the bound
// is treated as an allocation failure (reported, and passed undecided).
#pragma once
#include <cstddef>
#include <cstdint>

#include "coredriver/transfer_records.h"
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// Kinds of an entry.
inline constexpr std::uint32_t kEntryCookie = 1;
inline constexpr std::uint32_t kEntryScript = 2;
inline constexpr std::uint32_t kEntryApplet = 4;
inline constexpr std::uint32_t kEntryObject = 8;

inline constexpr std::size_t kAssistantQueueLimit = 256;

inline constexpr const char* kCookieQueueFailed = "HTTP CookieAssistant queue allocation failed";
inline constexpr const char* kContentQueueFailed = "HTTP AppletAssistant queue allocation failed";

// Holds a request that carries a "Cookie: " header for the user: kPending
// when it was queued (the request then belongs to the queue until it is
// released through the core), kSendAsIs otherwise.
std::uint32_t QueueCookie(HttpScb* scb, coredriver::SendRecord* request);

// Queues the held element of a connection (kEntryScript, kEntryApplet or
// kEntryObject). True when queued: the connection is then suspended (flag
// 0x1000, set here before any answer can settle the entry) and the caller
// keeps its hold; false: the caller releases the element unchanged.
bool QueueContent(HttpScb* scb, std::uint32_t kind);

// Raises the prompt of the queue head unless one is outstanding.
void RaiseNext();

// The user's answers (1 permit, anything else block) to prompts 10010 and
// 10012, for the connection that raised them.
void AnswerCookie(std::uint32_t answer, HttpScb* scb);
void AnswerContent(std::uint32_t answer, HttpScb* scb);

// A dying connection: its entries stay queued without it and are settled
// undecided when next met.
void ForgetConnection(HttpScb* scb);

// Entries waiting now.
std::size_t QueuedEntries();

// What the active-content filter does when an answer removes a held
// element: report its texts (event 1055). Called without any lock held,
// before the connection's pump runs; null: nothing is reported.
struct ContentAnswerHooks {
  void (*report_removed)(HttpScb* scb, std::uint32_t kind) = nullptr;
};
ContentAnswerHooks& ContentHooks();

}  // namespace kestrel::pagesift
