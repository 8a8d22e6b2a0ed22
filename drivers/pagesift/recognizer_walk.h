// The reply recognizer: walks the queued blocks of a connection through its
// states, calling the states' actions, and moves the hold point.
#pragma once
#include "coredriver/transfer_records.h"
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// Returns the new hold point: the first block that must stay queued.
coredriver::PacketRecord* RecognizeReply(HttpScb* scb);

// Scan back at the mark, the match pointer at the current state's text.
void ResetScan(HttpScb* scb);

}  // namespace kestrel::pagesift
