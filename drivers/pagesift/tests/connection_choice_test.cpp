// Which connections the filter takes: the port list, the application list
// and the ports of other services.
#include "pagesift/connection_lists.h"
#include "pagesift/tests/pagesift_fixture.h"

namespace kestrel::pagesift::test {
namespace {

using ConnectionChoiceTest = PagesiftTest;

// One connection to open, and whether the filter is expected to take it.
struct Choice {
  std::uint32_t port;
  const char* program;
  bool filtered;
};

// An empty list writes nothing, which leaves the built-in ports or programs in force.
struct ListCase {
  const char* title;
  std::vector<const char*> ports;  // value names under the port list, in order
  std::vector<const char*> apps;
  std::vector<Choice> choices;
};

// A listed port is enough for any program. A listed program is taken on other ports too, except
// those of other services, such as 443, 21 and 119 here.
TEST_F(ConnectionChoiceTest, PortAndApplicationListsDecide) {
  const std::string long_name(16, '1');  // too long for the 16-byte buffer: ends the list
  // A stored list replaces only its own defaults: with port 8080 stored, iexplore.exe is still
  // taken on port 80. In "80a" the letter adds a zero digit, so the number grows 8, 80, 800. After
  // the overlong name "82" is not read, but "81" stays and the default ports do not return.
  const ListCase cases[] = {
      {"defaults",
       {},
       {},
       {{80, "/usr/bin/curl", true}, {83, "/usr/bin/curl", true}, {1080, "/usr/bin/curl", true},
        {8088, "/usr/bin/curl", true}, {11523, "/usr/bin/curl", true}, {84, "/usr/bin/curl", false},
        {8081, "C:\\Program Files\\IEXPLORE.EXE", true}, {8081, "/opt/opera.exe", true},
        {443, "/opt/iexplore.exe", false}, {21, "/opt/netscape.exe", false}, {119, "/opt/dov32.exe", false},
        {8081, "/opt/iexplore.exe.bak", false}}},
      {"one port", {"8080"}, {}, {{8080, "/usr/bin/curl", true}, {80, "/usr/bin/curl", false},
                                  {80, "/opt/iexplore.exe", true}}},
      {"non-digit counts as zero", {"80a"}, {}, {{800, "/usr/bin/curl", true}, {80, "/usr/bin/curl", false}}},
      {"too long a name ends the list", {"81", long_name.c_str(), "82"}, {},
       {{81, "/usr/bin/curl", true}, {82, "/usr/bin/curl", false}, {80, "/usr/bin/curl", false}}},
      {"own programs", {"8080"}, {"firefox"},
       {{9000, "/usr/lib/firefox/FireFox", true}, {443, "/usr/lib/firefox/firefox", false},
        {9000, "/opt/iexplore.exe", false}, {8080, "/usr/bin/curl", true}}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.title);
    Fresh();
    CoreHarness& harness = this->harness();
    // Written before the driver attaches, because it does not notice later changes until a reload
    // code arrives.
    for (const char* name : c.ports) WriteName(kPortListKey, name);
    for (const char* name : c.apps) WriteName(kAppListKey, name);
    ASSERT_EQ(harness.modules().Attach("pagesift", DriverEntry), err::kSuccess);
    for (const Choice& choice : c.choices) {
      const auto id = harness.OpenConnection(choice.port, choice.program, "10.0.0.1");
      EXPECT_EQ(harness.Filtered(id), choice.filtered) << choice.port << " " << choice.program;
    }
  }
}

TEST_F(ConnectionChoiceTest, ReloadCodesRereadThePortList) {
  for (const std::uint32_t code : {driver::kCodeHttpReloadPorts, driver::kCodeHttpReloadAll}) {
    SCOPED_TRACE(code);
    Fresh();
    CoreHarness& harness = this->harness();
    ASSERT_EQ(harness.modules().Attach("pagesift", DriverEntry), err::kSuccess);
    // The driver is already running on its default ports, so this entry must have no effect until
    // the control code is sent.
    WriteName(kPortListKey, "9999");
    EXPECT_FALSE(harness.Filtered(harness.OpenConnection(9999, "/usr/bin/curl", "10.0.0.1")));
    EXPECT_TRUE(harness.Control(code).success);
    // Each check opens a new connection, since the choice is made when a connection opens.
    EXPECT_TRUE(harness.Filtered(harness.OpenConnection(9999, "/usr/bin/curl", "10.0.0.1")));
    // The stored list replaces the defaults instead of adding to them, so port 80 is no longer
    // taken.
    EXPECT_FALSE(harness.Filtered(harness.OpenConnection(80, "/usr/bin/curl", "10.0.0.1")));

    // An emptied list falls back to the default ports.
    ASSERT_TRUE(settings::SettingsDeleteValue(settings::ScopeMachine, kPortListKey, "9999"));
    EXPECT_TRUE(harness.Control(code).success);
    EXPECT_TRUE(harness.Filtered(harness.OpenConnection(80, "/usr/bin/curl", "10.0.0.1")));
    EXPECT_FALSE(harness.Filtered(harness.OpenConnection(9999, "/usr/bin/curl", "10.0.0.1")));
  }
}

}  // namespace
}  // namespace kestrel::pagesift::test
