// The queue of received blocks of one connection: queueing, the release of
// what the recognizer no longer holds, the hold limit and the flush.
#pragma once
#include "coredriver/transfer_records.h"
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// More than this many bytes, in more than kHoldLimitBlocks blocks, held
// behind a hold point make the recognizer give up its construct.
inline constexpr std::int32_t kHoldLimitBytes = 2048;
inline constexpr std::int32_t kHoldLimitBlocks = 2;
// A SCRIPT or APPLET is held whole up to this many queued bytes; a longer
// one (a script that never ends) is given up like any other construct.
inline constexpr std::int32_t kScriptHoldLimitBytes = 256 * 1024;

// Appends a block at the queue tail and counts it (under the queue lock).
void QueueBlock(HttpScb* scb, coredriver::PacketRecord* block);

// Releases the blocks before the hold point, oldest first, unless the
// connection is suspended; then applies the hold limit. True when the limit
// gave up a construct: its blocks may go at once.
bool ReleaseUnheld(HttpScb* scb);

// Releases every queued block unchanged and stops filtering the connection.
void FlushQueue(HttpScb* scb);

}  // namespace kestrel::pagesift
