/*
 * Checks how LookupSourceName turns a log id and a source id into the name of a source key, or
 * nullopt when there is none. The cases cover the default tree, planted keys with clashing ids,
 * and no tree at all.
 */
#include "config/source_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/default_log_tree.h"
#include "logs_fixture.h"

namespace kestrel::eventlog::test {
namespace {

class SourceNameTest : public LogsTest {};

TEST_F(SourceNameTest, FindsTheSourcesOfTheDefaultTree) {
  ASSERT_EQ(CreateDefaultLogTree(), err::kSuccess);
  struct Case {
    std::uint32_t log_id, source_id;
    std::optional<std::string> name;
  };
  // The misses sit at the edges: TDI has 33 sources, so 34 is one too many, as is 4 for System.
  // Source ids start at 1, and no log has id 7 or 15.
  const Case cases[] = {
      {6, 1, "Associate"},     {6, 17, "Misc"},          {6, 33, "ChdRecvExpEv"}, {0, 1, "Event Log"},
      {0, 2, "PLX Service"},   {1, 2, "NDIS Filter"},    {3, 1, "HTTP Fragment"}, {5, 1, "TCP Connection"},
      {6, 34, std::nullopt},   {0, 0, std::nullopt},     {0, 4, std::nullopt},    {7, 1, std::nullopt},
      {15, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupSourceName(c.log_id, c.source_id), c.name) << c.log_id << "/" << c.source_id;
  }
}

TEST_F(SourceNameTest, OnlyTheFirstLogKeyWithTheIdIsSearched) {
  // Enumeration is in name order: "Alpha" before "Beta".
  PutText("Aardvark", "LogID", "8");
  // Aardvark comes first by name, but its LogID is text. If it counted as log 8, the lookup of
  // source 2 would find Decoy.
  PutNumber("Aardvark\\Decoy", "SourceID", 2);
  PutNumber("Alpha", "LogID", 8);
  PutNumber("Alpha\\First", "SourceID", 1);
  // Created after First yet expected to win, which tells name order from creation order.
  PutNumber("Alpha\\Again", "SourceID", 1);
  PutNumber("Beta", "LogID", 8);
  PutNumber("Beta\\Second", "SourceID", 2);

  EXPECT_EQ(LookupSourceName(8, 1), std::optional<std::string>("Again")) << "the first source in name order";
  EXPECT_EQ(LookupSourceName(8, 2), std::nullopt) << "the search ends at the first log key";
}

TEST_F(SourceNameTest, NothingWithoutTheTree) { EXPECT_EQ(LookupSourceName(0, 1), std::nullopt); }

}  // namespace
}  // namespace kestrel::eventlog::test
