// One HTTP request head as a client sends it to a proxy: where it ends, its
// target (absolute URI, authority for CONNECT, or origin form with Host),
// the framing of its body, and the head rewritten to origin form for the
// upstream server.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::vexdrv::proxy {

inline constexpr std::size_t kMaxHeadSize = 64 * 1024;

enum class BodyKind { kNone, kLength, kChunked };

struct RequestHead {
  std::string method;
  std::string host;            // lower case, without brackets
  std::uint16_t port = 80;
  bool tunnel = false;         // CONNECT host:port
  BodyKind body = BodyKind::kNone;
  std::uint64_t content_length = 0;
  std::string upstream_head;   // request line in origin form, headers as sent
};

// The size of the head including its blank line, or 0 while it is incomplete.
std::size_t HeadSize(std::string_view buffered);

// Nothing for a head that is not an HTTP/1.x request a proxy can forward.
// An origin-form request without a Host field takes `default_authority`
// (host:port) when given, and the upstream head gains it as its Host.
std::optional<RequestHead> ParseRequestHead(std::string_view head, std::string_view default_authority = {});

// Follows a chunked body through its framing without changing a byte, so
// that the end of the body (and the start of the next request) is known.
class ChunkedBody {
 public:
  // Bytes of `data` that belong to the body; fewer than all when it ended.
  // False on a malformed framing.
  bool Consume(std::string_view data, std::size_t* used);
  bool done() const { return state_ == State::kDone; }

 private:
  enum class State { kSize, kSizeExt, kSizeLf, kData, kDataCr, kDataLf, kTrailer, kTrailerLf, kTrailerLine, kDone };
  State state_ = State::kSize;
  std::uint64_t remaining_ = 0;
  int digits_ = 0;
  bool blank_trailer_ = true;
};

}  // namespace kestrel::vexdrv::proxy
