// The reply pool: every reply text read (and the pop-up host domain) is kept once, in 64-byte entries;
// texts equal without regard to case share one entry. Sites and connections
// point into it, so entries live until the module stops; reloads that read
// the same texts add nothing.
#pragma once
#include <cstddef>

namespace kestrel::pagesift {

// At most this many entries; a text beyond them is given the fallback.
inline constexpr std::size_t kReplyPoolLimit = 4096;

// The pool's copy of text (cut to 63 bytes). The fallback when the pool is
// full; null when memory runs out.
const char* InternReply(const char* text, const char* fallback);

// Frees every entry (module stop, when no connection is left).
void FreeReplyPool();

}  // namespace kestrel::pagesift
