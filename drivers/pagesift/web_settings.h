// The global settings of the web filter: the switches of "HTTPConfig" and
// the values of the site "(Defaults)", read by LoadSettings.
#pragma once
#include <cstdint>
#include <string>

#include "pagesift/web_config.h"

namespace kestrel::pagesift {

inline constexpr const char* kDefaultsKey = "HTTPConfig\\Sites\\(Defaults)";

// The four reply texts, in pool memory (or the built-in text).
struct ReplyTexts {
  const char* cookie;
  const char* referer;
  const char* agent;
  const char* from;
};

// The defaults' values that a site takes when its own are missing.
struct SiteDefaults {
  bool filter_images;
  bool filter_text;
  bool filter_blink;
  bool block_popups;
};

ReplyTexts DefaultReplies();
SiteDefaults DefaultSiteValues();

// Rereads the defaults' four reply texts into the pool; a text that finds
// no memory keeps its previous one.
void LoadDefaultReplies();

// LoadSettings without the reload serialisation.
void ReadSettings();

// The settings cleared and no reply texts (module start).
void ClearSettings();

}  // namespace kestrel::pagesift
