// The send side of a connection: requests are recognized by their method
// and the request URL is rebuilt into the connection's URL buffer.
#pragma once
#include <cstdint>
#include <string_view>

#include "coredriver/transfer_records.h"
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// kSendAsIs, kSendAnswered or kPending for the request of FilterSend.
std::uint32_t ParseRequest(HttpScb* scb, coredriver::SendRecord* request);

// True when the request is one the filter reads: "GET ", "HEAD " or "POST "
// (exact case) and more than 5 bytes.
bool IsFilteredRequest(std::string_view request);

// Rebuilds scb->url from the request line and the Host header.
void RebuildUrl(HttpScb* scb, std::string_view request);

// The longest prefix of text of at most limit bytes that does not end
// inside a UTF-8 sequence.
std::size_t CutLength(std::string_view text, std::size_t limit);

}  // namespace kestrel::pagesift
