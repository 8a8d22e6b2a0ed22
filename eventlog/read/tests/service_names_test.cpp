/*
 * Checks how a port number becomes a service name: PortServiceName looks in a services database
 * file first and falls back to a built-in table. The tests write small databases into a temporary
 * root, so the machine's own file has no part in the results.
 */
#include "read/service_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "testsupport/temp_root.h"

namespace kestrel::eventlog::test {
namespace {

class ServiceNamesTest : public ::testing::Test {
 protected:
  std::string Database(const std::string& text) {
    const auto path = root_.path() / "services";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on return. Each call replaces the previous database.
    std::ofstream(path) << text;
    return path.string();
  }
  kestrel::test::TempRoot root_;
};

TEST_F(ServiceNamesTest, TheDatabaseComesFirstThenTheTable) {
  // The comment line names port 31337 too and must not count, and the line with a port that is no
  // number must not stop the search.
  const std::string db = Database(
      "# comment line 31337/tcp\n"
      "elite\t\t31337/tcp  eleet   # aliases and comments\n"
      "  broken  notaport/tcp\n"
      "http-alt-db 8001/udp\n"
      "www 80/tcp http\n");
  struct Case {
    std::uint16_t port;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {31337, "elite"},         // the database's name wins over the table's
      {8001, "http-alt-db"},    // any protocol
      {80, "www"},              // the first line with the port
      {12345, "NetBus"},        // only in the table
      {6666, "ircu-1"},
      {27911, "quake2-2"},
      {65000, std::nullopt},    // neither
  };
  for (const Case& c : cases) EXPECT_EQ(PortServiceName(c.port, db.c_str()), c.name) << c.port;
  EXPECT_EQ(PortServiceName(80, (root_.path() / "missing").c_str()), "http") << "an unreadable database";
}

TEST_F(ServiceNamesTest, TableRowsInOrderFirstPortWins) {
  const auto table = ServiceNameTable();
  ASSERT_EQ(table.size(), 68u);
  EXPECT_STREQ(table.front().name, "http");
  EXPECT_STREQ(table.back().name, "quake2-2");
  std::set<std::string> names;
  // insert reports false for a name already in the set, so a repeated name fails.
  for (const ServiceName& row : table) EXPECT_TRUE(names.insert(row.name).second) << row.name;
  // An empty database leaves the answers to the table alone.
  const std::string empty = Database("");
  EXPECT_EQ(PortServiceName(80, empty.c_str()), "http") << "not www or www-http, which come later";
  EXPECT_EQ(PortServiceName(1434, empty.c_str()), "ms_sql-m");
  EXPECT_EQ(PortServiceName(54321, empty.c_str()), "Back-Orifice-2000-1");
}

}  // namespace
}  // namespace kestrel::eventlog::test
