// The sites of "HTTPConfig\Sites": one record per subkey other than
// "(Defaults)", ordered by name length (longest first, the later read first
// among equal lengths), with inherited choices resolved.
#pragma once
#include <cstdint>

#include "pagesift/web_config.h"

namespace kestrel::pagesift {

// Sites beyond this many are not read.
inline constexpr std::uint32_t kSiteLimit = 4096;

inline constexpr const char* kSublistsAllocationFailed = "LoadSublists: Memory allocation failure!";

// The raw choices of one site as stored.
struct SiteValues {
  std::uint32_t block_animation;  // number: 0 off, 2 inherit, other on
  std::uint32_t cookie_action;    // byte: 0 reply, 1 scramble, 2 permit, 255 inherit, other ask
  std::uint32_t refer_action;     // byte: 0 reply, 1 scramble, 255 inherit, other permit
  std::uint32_t agent_action;
  std::uint32_t from_action;
  std::uint32_t tag_script;  // number: 1 remove, 0 permit, 255 inherit, other ask
  std::uint32_t tag_applet;
  std::uint32_t tag_object;
  bool filter_images, filter_text, filter_blink, block_popups;
};

// The flags of a site as read, inherited bits included.
std::uint32_t SiteFlagsFrom(const SiteValues& values);

// Reads the defaults' reply texts and every site. On allocation failure the
// error is reported and there are no sites. Null: no sites.
SiteRecord* LoadSublists();

// Fills in what each site inherits: per choice from the shortest other site
// whose name is a suffix of its name, when that site inherits none of the
// choices of the group; else from the defaults' flags and reply texts.
void ResolveInheritance(SiteRecord* head, std::uint32_t default_flags, const char* const default_replies[4]);

// Frees the records and their patterns.
void FreeSites(SiteRecord* head);

}  // namespace kestrel::pagesift
