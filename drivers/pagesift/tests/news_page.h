// A generated news page for the page-filter tests and benchmarks: stories,
// named anchors, links, photos, ad images, text ads, frame and layer ads,
// BLINK, scripts with window.open calls and scripts loaded from ad URLs.
// Every part knows what the filters make of it.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kestrel::pagesift::test {

inline constexpr const char* kAdPattern = "ads.example";
inline constexpr const char* kPopupWhy = "всплывающее   окно";

struct PagePart {
  std::string text;
  std::string filtered;               // what the browser gets
  std::vector<std::string> urls;      // alert 10001 values
  std::vector<std::string> reported;  // event 1055 first texts
  std::string why;                    // their third text
  bool image = false;                 // counted in ImagesBlocked
  bool link = false;                  // counted in LinksBlocked
};

struct NewsPage {
  std::vector<PagePart> parts;
  std::string body() const;
  std::string filtered() const;
};

// About target bytes of page from the seed. The filters assumed: ads and
// FilterText on, pattern kAdPattern, scripts permitted with BlockPopups,
// FilterBlink on.
NewsPage MakeNewsPage(std::uint32_t seed, std::size_t target);

}  // namespace kestrel::pagesift::test
