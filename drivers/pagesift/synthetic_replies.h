// The replies that answer a blocked request on the filter's own: the
// built-in 32 x 32 image, or an HTML body of one space for URLs that a page
// used as script sources.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrel::pagesift {

// Every reply is built in a fresh buffer of this size.
inline constexpr std::size_t kReplyBufferSize = 1512;

// The built-in GIF89a image.
std::span<const std::uint8_t> AdImage();

// The header lines of the two replies, ending with the blank line.
std::string_view ImageReplyHeader();
std::string_view HtmlReplyHeader();

// Writes the image reply (html false) or the HTML reply into buffer
// (kReplyBufferSize bytes) and returns its length.
std::size_t BuildReply(bool html, std::uint8_t* buffer);

}  // namespace kestrel::pagesift
