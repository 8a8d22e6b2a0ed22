// The lookups over a held element: from the work cursor up to the scan
// cursor, across blocks cut at every place.
#include <algorithm>
#include <random>

#include "pagesift/attribute_value.h"
#include "pagesift/char_tables.h"
#include "pagesift/pattern_table.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/tests/config_fixture.h"

namespace kestrel::pagesift::test {
namespace {

using HeldLookupTest = ConfigTest;

// The element cut into blocks at the given places, chained as a queue.
class HeldElement {
 public:
  // The cuts must be in ascending order and within the text; n cuts make n + 1 blocks. Equal cuts
  // make an empty block: "abcdef" cut at 2 and 2 becomes "ab", "" and "cdef". The blocks point
  // into this object's copy of the text, so the object must outlive the cursors set by HoldIn, and
  // a plain copy of it would still point into the source.
  HeldElement(const std::string& text, const std::vector<std::size_t>& cuts) : bytes_(text.begin(), text.end()) {
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
      const std::size_t to = i < cuts.size() ? cuts[i] : bytes_.size();
      coredriver::PacketRecord block{};
      block.data = bytes_.data() + from;
      block.length = static_cast<std::uint32_t>(to - from);
      blocks_.push_back(block);
      from = to;
    }
    // Linked in a second pass, because adding a block can move the vector's storage and leave
    // earlier links dangling. The last block's link keeps its initial value.
    for (std::size_t i = 0; i + 1 < blocks_.size(); ++i) blocks_[i].link = &blocks_[i + 1];
  }

  // Work at the first byte, scan after the first `held` bytes.
  void HoldIn(HttpScb* scb, std::size_t held) {
    // A cursor is a block, a position in it and the number of bytes left from there to the block's
    // end.
    scb->work = {&blocks_[0], blocks_[0].data, blocks_[0].length};
    std::size_t left = held;
    std::size_t i = 0;
    while (i + 1 < blocks_.size() && left > blocks_[i].length) left -= blocks_[i++].length;
    // The loop goes on only while more is left than the block holds, so a held part that ends with
    // a block leaves the scan cursor at that block's end with zero bytes remaining, not at the
    // start of the next. With blocks of 2, 0 and 4 bytes, holding 5 puts it 3 bytes into the last
    // block with 1 remaining.
    scb->scan = {&blocks_[i], blocks_[i].data + left, static_cast<std::uint32_t>(blocks_[i].length - left)};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  // Must not grow or shrink once the links are set, since they are addresses of its elements.
  std::vector<coredriver::PacketRecord> blocks_;
};

// The patterns are written before Start so that they are loaded with it. Value 1 makes a blocking
// pattern and value 2 an exception; the ones under "(Defaults)" are found by the global lookup,
// those under the site by the two site lookups.
TEST_F(HeldLookupTest, HeldElementsAreSearchedAcrossBlocks) {
  WriteNumber(BlockKey("(Defaults)"), "/ads/", 1);
  WriteNumber(BlockKey("shop.test"), "promo", 1);
  WriteNumber(BlockKey("shop.test"), "promo/keep", 2);
  Start();
  LoneScb lone("www.shop.test");
  ApplySite(&lone.scb);
  struct Case {
    std::string element;
    std::size_t held;  // bytes between the cursors
    const char* global;
    const char* block;
    const char* exception;
  };
  // The pattern in the image element covers bytes 11 to 15, so holding 15 finds it and holding 14
  // does not. In the link, "Promo" ends at byte 15 and "Promo/Keep" at byte 20, hence the pair of
  // 19 and 20. The capitals show that matching ignores case.
  const std::string image = "<IMG SRC=\"/ADS/x.gif\">";
  const std::string link = "<a href=\"/Promo/Keep/\">";
  const Case cases[] = {
      {image, image.size(), "/ads/", "", ""},
      {image, 15, "/ads/", "", ""},
      {image, 14, "", "", ""},  // the held part ends inside the pattern
      {link, link.size(), "", "promo", "promo/keep"},
      {link, 19, "", "promo", ""},
      {link, 20, "", "promo", "promo/keep"},
      {link, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    for (std::size_t first = 0; first <= c.element.size(); ++first) {
      // Starting at the first cut includes equal cuts, and so an empty block in the middle. Cuts
      // at 0 and at the full length give empty blocks at the ends.
      for (std::size_t second = first; second <= c.element.size(); second += 5) {
        SCOPED_TRACE(c.element + " held " + std::to_string(c.held) + " cut " + std::to_string(first) + "," +
                     std::to_string(second));
        HeldElement held(c.element, {first, second});
        held.HoldIn(&lone.scb, c.held);
        ConfigReader reader;
        const Pattern* global = TableMatchHeld(reader, &lone.scb);
        const Pattern* block = SiteBlockInHeld(reader, &lone.scb);
        const Pattern* exception = SiteExceptionInHeld(reader, &lone.scb);
        // A null result is turned into an empty string, which stands for "no match" in the table.
        // The three lookups are independent: an exception that is found does not hide the blocking
        // pattern.
        ASSERT_EQ(global ? global->text : "", std::string(c.global));
        ASSERT_EQ(block ? block->text : "", std::string(c.block));
        ASSERT_EQ(exception ? exception->text : "", std::string(c.exception));
      }
    }
  }
}

// Each held lookup over an element cut into blocks finds what the same
// lookup finds over the held bytes as one text: random elements, random
// cuts, random pattern lists (the global trie with its start scan and the
// site lists).
TEST_F(HeldLookupTest, CutElementsAgreeWithTheirWholeText) {
  // The seed is fixed, so a failing case comes up again when the test is run again with the same
  // library.
  std::mt19937 random(20261218);
  const auto pick = [&](const std::string& from, std::size_t min, std::size_t max) {
    std::string text(std::uniform_int_distribution<std::size_t>(min, max)(random), ' ');
    for (char& c : text) c = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    return text;
  };
  const std::string pattern_letters = "aAbdS./";
  // Contains all the pattern letters, so that matches are frequent, and adds the marks of an
  // element and two bytes above 0x7F, which are negative where char is signed.
  const std::string element_letters = "aAbdS./ =\"<>xyz\xE0\xC4";
  const auto size = [&](std::size_t min, std::size_t max) {
    return std::uniform_int_distribution<std::size_t>(min, max)(random);
  };
  Start();
  for (int round = 0; round < 12; ++round) {
    // Clears the lists of the previous round, which would otherwise stay and mix with the new
    // ones.
    DeleteKey(BlockKey("(Defaults)"));
    DeleteKey(BlockKey("shop.test"));
    for (std::size_t i = size(1, 10); i > 0; --i) WriteNumber(BlockKey("(Defaults)"), pick(pattern_letters, 1, 4), 1);
    for (std::size_t i = size(0, 3); i > 0; --i) WriteNumber(BlockKey("shop.test"), pick(pattern_letters, 1, 4), 1);
    for (std::size_t i = size(0, 2); i > 0; --i) WriteNumber(BlockKey("shop.test"), pick(pattern_letters, 2, 5), 2);
    WriteNumber(SiteKey("shop.test"), "FilterText", 1);
    LoadBlockLists();
    // Created after the lists are loaded, and given its site again, so that the site lookups work
    // on this round's lists.
    LoneScb lone("www.shop.test");
    ApplySite(&lone.scb);
    for (int element = 0; element < 60; ++element) {
      const std::string text = pick(element_letters, 0, 90);
      const std::size_t held = size(0, text.size());
      std::vector<std::size_t> cuts(size(0, 3));
      for (std::size_t& cut : cuts) cut = size(0, text.size());
      // HeldElement needs its cuts in order. Equal ones are kept, as they give empty blocks.
      std::sort(cuts.begin(), cuts.end());
      SCOPED_TRACE("round " + std::to_string(round) + " element \"" + text + "\" held " + std::to_string(held));
      HeldElement cut_element(text, cuts);
      cut_element.HoldIn(&lone.scb, held);
      const std::string whole = text.substr(0, held);
      ConfigReader reader;
      // These compare addresses, not texts: both lookups must settle on the very same pattern when
      // several match. The plain-text site lookups take a terminated string, which sees all of the
      // held bytes because the letters include no zero byte.
      ASSERT_EQ(TableMatchHeld(reader, &lone.scb), MatchTable(reader.table(), whole.data(), whole.size()));
      ASSERT_EQ(SiteBlockInHeld(reader, &lone.scb), SiteBlockInUrl(&lone.scb, whole.c_str()));
      ASSERT_EQ(SiteExceptionInHeld(reader, &lone.scb), SiteExceptionInUrl(&lone.scb, whole.c_str()));
    }
  }
}

TEST_F(HeldLookupTest, AttributeValuesAreReadAcrossBlocks) {
  Start();
  LoneScb lone("www.shop.test");
  struct Case {
    std::string element;
    std::size_t held;
    // Given in capitals, while the elements spell it in either case.
    const char* name;
    std::string value;
  };
  // Longer values are cut, so the expected value is taken as the first kAttributeValueLimit bytes
  // of this one.
  const std::string long_value(300, 'v');
  const Case cases[] = {
      {"<img alt=x src = \"/a.gif\" width=1>", 33, "SRC", "/a.gif"},
      {"<img SRC=/b.gif>", 16, "SRC", "/b.gif"},
      {"<img src=/c.gif\twidth=2>", 24, "SRC", "/c.gif"},
      {"<img src=\"/d.gif>", 17, "SRC", "/d.gif"},
      {"<img src=/e.gif>", 12, "SRC", "/e."},           // the held part ends inside the value
      {"<img src=/f.gif>", 7, "SRC", ""},               // ... or inside the name
      {"<img srcset src=/g>", 19, "SRC", "/g"},         // a name without "=" is passed over
      {"<a title=s href=\"/h\">", 21, "HREF", "/h"},
      {"<a hre=x>", 9, "HREF", ""},
      {"<img src=/a/long/path/of/many/parts.gif\r\nalt=x>", 45, "SRC", "/a/long/path/of/many/parts.gif"},
      {"<img src=/another/long/path/to/an/image.png\nalt=x>", 48, "SRC", "/another/long/path/to/an/image.png"},
      {"<a href=/a/path/longer/than/one/vector>x</a>", 44, "HREF", "/a/path/longer/than/one/vector"},
      {"<img src=\"" + long_value + "\">", 313, "SRC", long_value.substr(0, kAttributeValueLimit)},
  };
  for (const Case& c : cases) {
    for (std::size_t first = 1; first <= c.element.size(); first += 3) {  // a work cursor stands on a byte
      // The cuts pass through names, values and the space between them, yet the value must come
      // back as one piece.
      for (std::size_t second = first; second <= c.element.size(); second += 7) {
        SCOPED_TRACE(c.element.substr(0, 40) + " cut " + std::to_string(first) + "," + std::to_string(second));
        HeldElement held(c.element, {first, second});
        held.HoldIn(&lone.scb, c.held);
        ASSERT_EQ(FindAttribute(lone.scb.work, lone.scb.scan, c.name).view(), c.value);
      }
    }
  }
}

// The scan for places that may begin one of two texts stops where a plain
// test of the first two characters stops, or at the run's last byte when
// it matches a first character; for random data cut into blocks.
TEST_F(HeldLookupTest, PairScanStopsWhereThePlainTestStops) {
  struct Case {
    const char* first;
    const char* second;
    // Holds the first two characters of both texts in either case, plus others, so that full
    // starts, half starts and misses all occur often.
    std::string letters;
  };
  const Case cases[] = {
      {"WINDOW.OPEN", "IF (OLDPOP.", "wWiIfFnN x(."},
      {"SRC", "HREF", "sSrRhHeE =\"\xA0"},
  };
  std::mt19937 random(20261218);
  for (const Case& c : cases) {
    for (int round = 0; round < 200; ++round) {
      std::string text(std::uniform_int_distribution<std::size_t>(0, 70)(random), ' ');
      for (char& ch : text) ch = c.letters[std::uniform_int_distribution<std::size_t>(0, c.letters.size() - 1)(random)];
      std::vector<std::size_t> cuts(std::uniform_int_distribution<std::size_t>(0, 2)(random));
      for (std::size_t& cut : cuts) cut = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
      std::sort(cuts.begin(), cuts.end());
      const std::size_t held = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
      SCOPED_TRACE(std::string(c.first) + " in \"" + text + "\" held " + std::to_string(held));
      HeldElement element(text, cuts);
      LoneScb lone("www.shop.test");
      element.HoldIn(&lone.scb, held);
      // A copy, so that settling it leaves the control block's own cursor where HoldIn put it.
      ScbCursor at = lone.scb.work;
      SettleCursor(at);
      const std::uint32_t n = BytesInBlockBefore(at, lone.scb.scan);
      // On the run's last byte the second character lies outside the run, so a first character is
      // enough there. With "WxI" as the run and the first pair of texts, the W is passed over
      // because x follows it, and the scan stops at 2 on the final I.
      const auto begins = [&](std::uint32_t place, const char* what) {
        return ByteMatches(at.position[place], what[0]) &&
               (place + 1 == n || ByteMatches(at.position[place + 1], what[1]));
      };
      // Ends up equal to n when no place qualifies, which is also what the scan must return then.
      std::uint32_t expected = 0;
      while (expected < n && !begins(expected, c.first) && !begins(expected, c.second)) ++expected;
      ASSERT_EQ(PairStarts(c.first, c.second).BytesBefore(at, lone.scb.scan), expected);
    }
  }
}

TEST_F(HeldLookupTest, HitsAreCounted) {
  WriteNumber(BlockKey("(Defaults)"), "banner", 1);
  Start();
  ConfigReader reader;
  // The length is that of the text without its terminator. The result is not const because
  // counting a hit changes the pattern.
  Pattern* found = TableMatchText("/banner.gif", 11);
  ASSERT_NE(found, nullptr);
  CountPatternHit(found);
  CountPatternHit(found);
  // Exactly two, so the lookup itself does not count as a hit.
  EXPECT_EQ(found->hits, 2u);
}

}  // namespace
}  // namespace kestrel::pagesift::test
