// The header privacy filters of a request that goes out: Referer,
// User-Agent, From and Cookie are either logged and let pass, or made
// useless in place without changing the request's length.
//
// A blocked value is overwritten up to its CR or LF (or the end of the
// buffer): with the connection's reply text and spaces when the site asks
// for the reply, otherwise with scrambled capitals, and the header name's
// first letter becomes "W" so that the server no longer knows the header.
// Every header handled is reported as event 1053 with its log line.
#pragma once
#include <cstdint>

#include "coredriver/transfer_records.h"
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// The log line buffer: at most kLogLineSize - 1 bytes, whole UTF-8 sequences.
inline constexpr std::size_t kLogLineSize = 200;

// The filters of one request (only while FilterPrivacy is on): kSendAsIs,
// or kPending when the request waits for the user's cookie decision.
std::uint32_t FilterHeaders(HttpScb* scb, coredriver::SendRecord* request);

// Only the first Referer is looked at, and only when it names another site
// than the connection's URL (scheme and host differ).
void BlockReferer(std::uint8_t* data, std::uint32_t length, HttpScb* scb);
void LogReferer(std::uint8_t* data, std::uint32_t length, HttpScb* scb);
// Every User-Agent, From or Cookie header of the request.
void BlockAgent(std::uint8_t* data, std::uint32_t length, HttpScb* scb);
void LogAgent(std::uint8_t* data, std::uint32_t length, HttpScb* scb);
void BlockFrom(std::uint8_t* data, std::uint32_t length, HttpScb* scb);
void LogFrom(std::uint8_t* data, std::uint32_t length, HttpScb* scb);
void BlockCookie(std::uint8_t* data, std::uint32_t length, HttpScb* scb);
void LogCookie(std::uint8_t* data, std::uint32_t length, HttpScb* scb);

}  // namespace kestrel::pagesift
