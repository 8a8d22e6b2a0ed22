// The records that go with the assistant's prompts to the alert listener,
// byte for byte (all texts zero-terminated and zero-padded; the first four
// bytes are reserved and left zero):
//
//   cookie prompt, alert 10010, 260 bytes     content prompt, alert 10012, 264 bytes
//     0   4  reserved                           0   4  reserved
//     4 128  cookie value (127 at most)         4   4  content code: 0 script, 1 applet, 2 object
//   132  64  domain of the host                 8 128  "Script", "Applet" or "Object"
//   196  64  host (to "/" or ":")             136  64  domain of the host
//                                             200  64  host
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel::pagesift {

inline constexpr std::size_t kPromptValueSize = 128;
inline constexpr std::size_t kPromptNameSize = 64;

struct CookiePrompt {
  std::uint8_t reserved[4];
  char cookie[kPromptValueSize];
  char domain[kPromptNameSize];
  char host[kPromptNameSize];
};

struct ContentPrompt {
  std::uint8_t reserved[4];
  std::uint32_t content_code;
  char content_name[kPromptValueSize];
  char domain[kPromptNameSize];
  char host[kPromptNameSize];
};

static_assert(sizeof(CookiePrompt) == 260 && offsetof(CookiePrompt, domain) == 132 &&
              offsetof(CookiePrompt, host) == 196);
static_assert(sizeof(ContentPrompt) == 264 && offsetof(ContentPrompt, content_name) == 8 &&
              offsetof(ContentPrompt, domain) == 136 && offsetof(ContentPrompt, host) == 200);

// The host of a host text: up to its first "/" or ":".
std::string_view HostPart(std::string_view host_text);

// The domain the user decides for: empty for a numeric address; the last
// two labels under a generic top-level name (com, net, edu, org, gov, mil,
// int, by the start of the last label, any case); otherwise the last three,
// or two when the host has exactly two dots; a host of fewer than two dots
// is its own domain.
std::string_view DomainOf(std::string_view host_text);

// The records for a connection's host text (its URL after "http://").
CookiePrompt MakeCookiePrompt(std::string_view cookie_value, std::string_view host_text);
// kind: 2 script, 4 applet, 8 object (anything else counts as a script).
ContentPrompt MakeContentPrompt(std::uint32_t kind, std::string_view host_text);

}  // namespace kestrel::pagesift
