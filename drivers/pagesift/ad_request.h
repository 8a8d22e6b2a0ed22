// The ad check of a request: a URL that contains a block pattern is
// answered with a synthetic reply and never reaches the server.
#pragma once
#include <string_view>

#include "coredriver/transfer_records.h"
#include "pagesift/http_scb.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

// Answers the request with a synthetic reply when its URL holds a block
// pattern; returns that pattern, or null when the request goes on. Only
// whether it is null may be used (the pattern is read under the reader
// count inside).
const Pattern* CheckAdRequest(HttpScb* scb, coredriver::SendRecord* request);

// The URL with its %XX escapes decoded; false when it held none.
bool DecodeEscapes(std::string_view url, std::string* decoded);

}  // namespace kestrel::pagesift
