/*
 * Builds a repeatable random news page together with the result expected from filtering it.
 * MakeNewsPage seeds a generator and appends parts drawn by Part until the size is reached. Part
 * makes each one through Kept, for text that passes unchanged, or Removed, for text blanked whole,
 * and then adjusts those Kept parts that lose just a piece. In every part filtered is as long as
 * text, because removed bytes become spaces, so body() and filtered() line up byte for byte.
 */
#include "pagesift/tests/news_page.h"

namespace kestrel::pagesift::test {

namespace {

std::string Spaces(const std::string& text) { return std::string(text.size(), ' '); }

PagePart Kept(std::string text, std::vector<std::string> urls = {}) {
  PagePart p;
  p.filtered = text;
  p.text = std::move(text);
  p.urls = std::move(urls);
  return p;
}

// Exactly one of image and link is set, so a removed part counts in one of the two block counters.
// The blanks are made before text is moved from.
PagePart Removed(std::string text, std::string url, bool image) {
  PagePart p;
  p.filtered = Spaces(text);
  p.text = std::move(text);
  p.urls = {url};
  p.reported = {url};
  p.why = kAdPattern;
  p.image = image;
  p.link = !image;
  return p;
}

const char* const kWords[] = {"city", "council", "votes", "on", "the", "new", "bridge", "after", "long",
                              "debate", "weather", "turns", "cold", "markets", "rise", "team", "wins"};

std::string Words(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

// The number n goes into the URLs, which keeps those of one page distinct. Draws use rng() with a
// remainder instead of a library distribution, so a seed gives the same page with any standard
// library.
PagePart Part(std::mt19937& rng, int n) {
  const std::string id = std::to_string(n);
  switch (rng() % 13) {
    case 0: return Kept("<a name=\"s" + id + "\"></a><h2>" + Words(rng, 4) + "</h2>");
    case 1: return Kept("<a href=\"/story/" + id + ".html\">" + Words(rng, 3) + "</a>", {"/story/" + id + ".html"});
    case 2: return Kept("<img src=\"/img/photo" + id + ".jpg\" alt=\"photo\">", {"/img/photo" + id + ".jpg"});
    case 3: {
      const std::string url = "http://ads.example.test/banner/" + id + ".gif";
      return Removed("<IMG SRC=\"" + url + "\" WIDTH=468 HEIGHT=60>", url, true);
    }
    case 4: {
      const std::string url = "http://ads.example.test/click?" + id;
      return Removed("<a href=\"" + url + "\">Sponsored: " + Words(rng, 2) + "</a>", url, false);
    }
    case 5: {
      const std::string url = "http://ads.example.test/frame/" + id;
      return Removed("<iframe src=\"" + url + "\" width=120 height=600></iframe>", url, true);
    }
    case 6: {
      const std::string url = "http://ads.example.test/layer/" + id;
      return Removed("<LAYER SRC=\"" + url + "\"></LAYER>", url, true);
    }
    case 7: {
      const std::string url = "http://ads.example.test/ilayer/" + id;
      return Removed("<ilayer src=\"" + url + "\"></ilayer>", url, true);
    }
    case 8: {
      PagePart p = Kept("<blink>Breaking</blink>");
      // Seven spaces stand for "<blink>"; the end tag stays in the page.
      p.filtered = "       Breaking</blink>";
      return p;
    }
    case 9: {
      const std::string call = "window.open(\"http://pop.test/" + id + "\", \"p\", \"width=(1)\")";
      PagePart p = Kept("<script>var w" + id + " = " + call + ";</script>");
      // "new Object()" has 12 characters and spaces fill the rest of the call: for id 0 the call
      // has 50, so 38 spaces follow. A call shorter than 12 would make the subtraction wrap.
      p.filtered = "<script>var w" + id + " = new Object()" + std::string(call.size() - 12, ' ') + ";</script>";
      p.reported = {call};
      p.why = kPopupWhy;
      return p;
    }
    case 10: {
      const std::string url = "http://ads.example.test/js/" + id + ".js";
      const std::string attribute = "src=\"" + url + "\"";
      PagePart p = Kept("<script " + attribute + "></script>");
      // Just the attribute is blanked, the tags stay, and neither block counter is touched.
      p.filtered = "<script " + Spaces(attribute) + "></script>";
      p.reported = {url};
      p.why = kAdPattern;
      return p;
    }
    case 11: return Kept("<script>document.write(\"" + Words(rng, 2) + "\");</script>");
    default: {
      return Kept("<p>" + Words(rng, 12 + static_cast<int>(rng() % 30)) + "</p>\n");
    }
  }
}

}  // namespace

std::string NewsPage::body() const {
  std::string s;
  for (const auto& p : parts) s += p.text;
  return s;
}

std::string NewsPage::filtered() const {
  std::string s;
  for (const auto& p : parts) s += p.filtered;
  return s;
}

NewsPage MakeNewsPage(std::uint32_t seed, std::size_t target) {
  std::mt19937 rng(seed);
  NewsPage page;
  page.parts.push_back(Kept("<html><head><title>Daily News</title></head><body>\n"));
  std::size_t size = page.parts.back().text.size();
  // The closing part is not counted, so the page ends up past target by the overshoot of the last
  // drawn part plus 15 bytes. A target of 51 or less, the size of the head, draws no parts.
  for (int n = 0; size < target; ++n) {
    page.parts.push_back(Part(rng, n));
    size += page.parts.back().text.size();
  }
  page.parts.push_back(Kept("</body></html>\n"));
  return page;
}

}  // namespace kestrel::pagesift::test
