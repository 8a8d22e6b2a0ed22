// The fragment map: its byte budget, its lookup by a text's end, and a
// conversion that never writes past the caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alerts/fragment_map.h"

namespace kestrel::vexlog {
namespace {

// Exercises the map that stores pairs of texts and, given a text that ends with a pair's second
// text, replaces it in place with both. Pair builds the stored form, two NUL-terminated texts with
// optional zero padding to reach a chosen size. Convert runs the lookup in a guarded buffer and
// joins the two resulting texts with '|', so a test can compare one string. The remaining tests
// call the map directly for input that these helpers cannot express.
std::vector<std::uint8_t> Pair(const std::string& first, const std::string& second, std::size_t pad_to = 0) {
  std::string data = first + '\0' + second + '\0';
  if (data.size() < pad_to) data.resize(pad_to, '\0');
  return {data.begin(), data.end()};
}

// Converts `text` in a buffer of `size` bytes followed by guard bytes; the
// result, or "<overrun>" when a guard byte changed.
std::string Convert(const FragmentMap& map, const std::string& text, std::size_t size, bool* matched = nullptr) {
  std::vector<char> buffer(size + 16, '#');
  // Copies the terminating NUL as well when it fits; a smaller buffer gets a cut text without one.
  std::memcpy(buffer.data(), text.data(), std::min(text.size() + 1, size));
  const bool hit = map.Convert(buffer.data(), size);
  if (matched) *matched = hit;
  for (std::size_t i = size; i < buffer.size(); ++i)
    if (buffer[i] != '#') return "<overrun>";
  const std::size_t first = strnlen(buffer.data(), size);
  if (!hit) return std::string(buffer.data(), first);
  const std::size_t second = strnlen(buffer.data() + first + 1, size - first - 1);
  return std::string(buffer.data(), first) + '|' + std::string(buffer.data() + first + 1, second);
}

TEST(FragmentMap, TheBudgetDropsTheOldestEntriesUntilTheTotalFits) {
  FragmentMap map;
  // Each entry counts its data plus 24 bytes, so 1000 bytes of data make 1024.
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(map.Add(i, 0, Pair("full" + std::to_string(i), "/e" + std::to_string(i), 1000)));
  EXPECT_EQ(map.TotalSize(), 31u * 1024);
  // 31 entries take 31744 bytes; 232 of data plus 24 bring the total to 32000, which drops
  // nothing.
  ASSERT_TRUE(map.Add(0, 0, Pair("full31", "/e31", 32000 - 31 * 1024 - 24)));
  EXPECT_EQ(map.TotalSize(), 32000u) << "exactly the budget is kept";
  EXPECT_EQ(map.Entries(), 32u);

  ASSERT_TRUE(map.Add(0, 0, Pair("full32", "/e32")));  // 12 bytes: just over
  EXPECT_EQ(map.Entries(), 32u);
  // 12 + 24 = 36 bytes would make 32036, so one old entry of 1024 goes and 31012 remain.
  EXPECT_EQ(map.TotalSize(), 32000u - 1024 + 12 + 24);
  EXPECT_EQ(Convert(map, "x/e0", 64), "") << "the oldest went";
  EXPECT_EQ(Convert(map, "x/e1", 64), "full1|/e1");
  EXPECT_EQ(Convert(map, "x/e32", 64), "full32|/e32");

  // One large entry pushes out as many old ones as it needs.
  ASSERT_TRUE(map.Add(0, 0, Pair("big", "/big", 2048)));
  // 31012 + 2072 = 33084. Dropping one entry leaves 32060, still too much, so a second goes and
  // 31036 remain.
  EXPECT_EQ(map.TotalSize(), 32000u - 3 * 1024 + 12 + 24 + 2048 + 24);
  EXPECT_EQ(Convert(map, "x/e2", 64), "");
  EXPECT_EQ(Convert(map, "x/e3", 64), "full3|/e3");
}

TEST(FragmentMap, ConversionFindsTheNewestEntryThatEndsTheText) {
  FragmentMap map;
  ASSERT_TRUE(map.Add(1, 2, Pair("old", "/ad.gif")));
  ASSERT_TRUE(map.Add(1, 2, Pair("http://x/ad.gif", "ad.gif")));
  // The newest entry, but its empty second text must match nothing; otherwise it would end every
  // text and hide the others.
  ASSERT_TRUE(map.Add(1, 2, Pair("empty second", "")));
  struct Case {
    const char* text;
    std::size_t size;
    const char* result;
    bool matched;
  };
  // 23 bytes are 15 + 1 for the first text and 6 + 1 for the second. At 22 the older "old" pair
  // would fit in 12 bytes, yet it is not used: the newest match is chosen first and its size is
  // checked afterwards.
  const Case cases[] = {
      {"http://y/img/ad.gif", 64, "http://x/ad.gif|ad.gif", true},
      {"ad.gif", 64, "http://x/ad.gif|ad.gif", true},
      {"http://y/ad.gifs", 64, "", false},
      {"d.gif", 64, "", false},
      {"", 64, "", false},
      // The match needs 23 bytes: a smaller buffer gets the empty text.
      {"http://y/ad.gif", 23, "http://x/ad.gif|ad.gif", true},
      {"http://y/ad.gif", 22, "", false},
      {"ad.gif", 7, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " in " << c.size);
    bool matched = false;
    EXPECT_EQ(Convert(map, c.text, c.size, &matched), c.result);
    EXPECT_EQ(matched, c.matched);
  }
}

TEST(FragmentMap, AnUnterminatedBufferOrNoneAtAllIsNeverOverrun) {
  FragmentMap map;
  ASSERT_TRUE(map.Add(0, 0, Pair("a", "bc")));
  std::vector<char> full(8, 'c');  // "cccccccc" and no NUL
  full.push_back('#');
  EXPECT_FALSE(map.Convert(full.data(), 8));
  EXPECT_EQ(full[0], '\0');
  EXPECT_EQ(full[8], '#');
  char untouched = '#';
  // With size 0 there is no room even for the NUL that marks a miss, so nothing may be written.
  EXPECT_FALSE(map.Convert(&untouched, 0));
  EXPECT_EQ(untouched, '#');
  EXPECT_FALSE(map.Convert(nullptr, 16));
}

TEST(FragmentMap, DataThatIsNotTwoTextsIsRefused) {
  FragmentMap map;
  // Both texts need their own NUL: {'a', 0, 'b'} leaves the second one open, and {'a', 0} holds
  // only one text.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {}, {'a', 'b'}, {'a', 0, 'b'}, {0}, {'a', 0},
  };
  for (const auto& data : bad) EXPECT_FALSE(map.Add(0, 0, data)) << data.size();
  EXPECT_EQ(map.Entries(), 0u);
  EXPECT_EQ(map.TotalSize(), 0u);
  EXPECT_TRUE(map.Add(0, 0, std::vector<std::uint8_t>{0, 0})) << "two empty texts are two texts";
}

}  // namespace
}  // namespace kestrel::vexlog
