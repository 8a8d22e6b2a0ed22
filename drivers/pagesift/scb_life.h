// Birth and death of an HttpScb.
#pragma once
#include <cstdint>

#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// A new connection's HttpScb, filtering, in the global list, with its
// recognizer states; null when it cannot be allocated (reported: the
// connection then passes unfiltered). When the states cannot be allocated
// the connection is returned passing through unparsed.
HttpScb* CreateScb(std::uint32_t remote_address);

// Takes a dying connection out of the list and the assistant queue and
// frees its states; the HttpScb itself is freed by the caller.
void RetireScb(HttpScb* scb);

// The address as dotted decimal text, the byte at the lowest address first.
void DottedAddress(std::uint32_t address, char* buffer, std::size_t size);

}  // namespace kestrel::pagesift
