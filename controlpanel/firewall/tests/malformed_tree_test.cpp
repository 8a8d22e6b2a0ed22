/*
 * Feeds the loader damaged, oversized and random registry trees and checks that bad parts fall
 * back while the rest still loads. The first two tests plant chosen bad values and look at the
 * resulting fields. The third makes the arena run out and checks that the incomplete set cannot
 * overwrite the registry. The last lets RandomTree fill the registry from a seed, then loads and
 * saves twice, expecting both loads and both saves to agree. A test that loops over trees deletes
 * the old data first, so that rounds do not mix.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "firewall/address_text.h"
#include "firewall/rule_tree.h"
#include "firewall/tree_names.h"
#include "firewall/tests/rule_tree_fixture.h"

namespace kestrel::firewall {
namespace {

using test::Bytes;

class MalformedTreeTest : public test::RuleTreeTest {};

// One damaged value of a rule key each; the field takes its default.
TEST_F(MalformedTreeTest, DamagedRuleValuesTakeTheirDefaults) {
  // A real service, so the reference padded with 200 spaces fails for its padding and not because
  // the service is missing.
  PlantNumber("Services\\http", "ServiceList1", 80);
  struct Case {
    const char* value;
    std::uint32_t type;
    Bytes bytes;
    std::function<bool(const FirewallRule&)> is_default;
  };
  const std::string long_name(256, 'n');
  // The damage is of three sorts: a wrong type, a wrong size such as eight binary bytes for a
  // number, and a reference that is too long, badly formed or names nothing. A description that
  // cannot be used, such as one of 256 characters, gives way to the key's own name, Rule0.
  const Case cases[] = {
      {"RuleAction", reg::kSz, test::Sz("1"), [](const FirewallRule& r) { return r.action == kActionIgnore; }},
      {"RuleAction", reg::kBinary, test::Qword(1), [](const FirewallRule& r) { return r.action == kActionIgnore; }},
      {"RuleInUse", reg::kMultiSz, Bytes{'0', 0, 0}, [](const FirewallRule& r) { return r.in_use == 1; }},
      {"RuleLoggingThreshold", reg::kBinary, Bytes{}, [](const FirewallRule& r) { return r.threshold == 1; }},
      {"RuleDirection", reg::kSz, Bytes{}, [](const FirewallRule& r) { return r.direction == kDirectionEither; }},
      {"RuleDescription", reg::kDword, test::Dword(0x41414141),
       [](const FirewallRule& r) { return std::string(r.name) == "Rule0"; }},
      {"RuleDescription", reg::kSz, test::Sz(long_name),
       [](const FirewallRule& r) { return std::string(r.name) == "Rule0"; }},
      {"RuleDescription", reg::kBinary, Bytes(300, 'x'),
       [](const FirewallRule& r) { return std::string(r.name) == "Rule0"; }},
      {"RuleRemoteServiceObject", reg::kDword, test::Dword(80),
       [](const FirewallRule& r) { return r.remote_service == nullptr; }},
      {"RuleRemoteServiceObject", reg::kSz, test::Sz("Services\\http" + std::string(200, ' ')),
       [](const FirewallRule& r) { return r.remote_service == nullptr; }},
      {"RuleRemoteIPObject", reg::kSz, test::Sz("IPHosts\\nobody"),
       [](const FirewallRule& r) { return r.remote_address == nullptr; }},
      {"RuleActivationTimesObject", reg::kSz, test::Sz("ActivationTimes\\Missing"),
       [](const FirewallRule& r) { return r.times.times_set == 0; }},
      {"RuleActivationTimesObject", reg::kSz, test::Sz("\\bad\\\\path"),
       [](const FirewallRule& r) { return r.times.times_set == 0; }},
  };
  for (const Case& c : cases) {
    // Clears the rules but keeps the service, so each round has one rule with one value and a
    // failure points at that value.
    reg::DeleteTree(reg::LocalMachine(), "Software\\ZVN\\VEX\\FirewallObjects\\IPFilterRules");
    Plant("IPFilterRules\\Rule0", c.value, c.type, c.bytes);
    FirewallRuleSet set;
    ASSERT_TRUE(LoadRuleSet(set));
    ASSERT_EQ(RuleCount(set), 1);
    EXPECT_TRUE(c.is_default(*test::Rule(set, 0))) << c.value << " type " << c.type;
  }
}

TEST_F(MalformedTreeTest, DamagedObjectValuesFallBack) {
  // At 128 characters the name is too long, so host_name ends up null. The IPAddress given as text
  // is not parsed either, and the object becomes a list with no entries.
  PlantText("IPHosts\\wrong types", "IPHostname", std::string(128, 'h'));
  Plant("IPHosts\\wrong types", "IPAddress", reg::kSz, test::Sz("1.2.3.4"));
  Plant("IPHosts\\wrong types", "IPAddressList1", reg::kBinary, test::Dword(7));
  // A number stored in one byte still counts: the byte 10 is read as 10.
  Plant("IPRanges\\short", "IPRangeBeginning", reg::kDword, Bytes{10});
  // Text is not converted to a number, but the entry keeps its place as 0, so 443 stays second.
  Plant("Services\\texts", "ServiceList1", reg::kSz, test::Sz("80"));
  PlantNumber("Services\\texts", "ServiceList2", 443);
  // A path of kMaxPath characters is still kept; one more, or a number in place of text, gives an
  // empty path in that position, and the count remains 3.
  PlantText("Applications\\App", "ApplicationList1", std::string(tree::kMaxPath + 1, 'p'));
  PlantText("Applications\\App", "ApplicationList2", std::string(tree::kMaxPath, 'q'));
  PlantNumber("Applications\\App", "ApplicationList3", 5);
  Plant("ActivationTimes\\Rule0", "SunBeginTime", reg::kBinary, Bytes{1, 2, 3, 4});
  Plant("ActivationTimes\\Rule0", "SunEndTime", reg::kDword, test::Dword(9));
  PlantText("IPFilterRules\\Rule0", "RuleActivationTimesObject", "ActivationTimes\\Rule0");
  PlantKey("IPHosts\\" + std::string(128, 'k'));  // too long a name: skipped
  PlantNumber("IPFilterRules\\" + std::string(128, 'r'), "RuleNumber", 0);

  FirewallRuleSet set;
  ASSERT_TRUE(LoadRuleSet(set));
  AddressObject* host = FindObject(set.addresses, "IPHosts\\wrong types");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->host_name, nullptr);
  EXPECT_EQ(host->kind, AddressKind::kHostList);
  EXPECT_EQ(host->addresses.count, 0u);
  EXPECT_EQ(FindObject(set.addresses, "IPRanges\\short")->first, 10u);
  ServiceObject* texts = FindObject(set.services, "Services\\texts");
  EXPECT_EQ(std::vector<std::uint32_t>(texts->ports.begin(), texts->ports.end()),
            (std::vector<std::uint32_t>{0, 443}));
  ApplicationObject* app = FindObject(set.applications, "Applications\\App");
  ASSERT_EQ(app->paths.count, 3u);
  EXPECT_STREQ(app->paths.items[0], "");
  EXPECT_EQ(std::string(app->paths.items[1]), std::string(tree::kMaxPath, 'q'));
  EXPECT_STREQ(app->paths.items[2], "");
  EXPECT_EQ(test::Rule(set, 0)->times.times_set, 0u);
  EXPECT_EQ(RuleCount(set), 1);
  int hosts = 0;
  // The range is in set.addresses too, so hosts are picked out by prefix; rfind from position 0
  // can match at the start alone.
  for (AddressObject* object : set.addresses) hosts += std::string(object->name).rfind("IPHosts\\", 0) == 0;
  EXPECT_EQ(hosts, 1);
}

TEST_F(MalformedTreeTest, ALoadThatRunsOutOfMemoryIsNeverSaved) {
  for (int i = 0; i < 200; ++i) {
    PlantText("IPFilterRules\\Rule" + std::to_string(i), "RuleDescription", std::string(200, 'd'));
  }
  const std::string before = Dump();
  FirewallRuleSet set(Arena::kFirstBlock * 2);
  // Running out is not a load failure: the call returns true and the shortage shows in incomplete,
  // which a caller has to look at.
  ASSERT_TRUE(LoadRuleSet(set));
  EXPECT_TRUE(set.incomplete);
  EXPECT_LT(RuleCount(set), 200);
  // Saving the part that fitted would lose the other rules, so the refusal must leave the stored
  // tree untouched; the equal dumps show this.
  EXPECT_FALSE(SaveRuleSet(set));
  EXPECT_EQ(Dump(), before);
  // The same tree loads whole with the default arena, which shows that the limit caused the loss
  // and not the data.
  FirewallRuleSet roomy;
  ASSERT_TRUE(LoadRuleSet(roomy));
  EXPECT_FALSE(roomy.incomplete);
  EXPECT_EQ(RuleCount(roomy), 200);
}

// Random trees from fixed seeds: whatever they hold, loading never fails
// badly, and what was loaded saves and loads back alike, the second save
// writing the same tree as the first.
class RandomTree {
 public:
  // A seed repeats its tree within one build. Another compiler or library may draw differently,
  // because the standard fixes neither the algorithm of uniform_int_distribution nor the order in
  // which function arguments are evaluated.
  explicit RandomTree(std::uint32_t seed) : random_(seed) {}

  void Plant(const std::function<void(const std::string&, const std::string&, std::uint32_t, const Bytes&)>& plant) {
    const char* categories[] = {"IPHosts", "IPRanges", "IPNetworks", "IPGroups", "Services", "Applications",
                                "ActivationTimes", "IPFilterRules"};
    // At least one key, since the references below pick from names_ with an upper bound of keys -
    // 1.
    const int keys = Pick(1, 40);
    for (int k = 0; k < keys; ++k) {
      const std::string category = categories[Pick(0, 7)];
      const std::string key = category + "\\" + Name();
      // Recorded before the values are drawn, so a key can refer to itself. If it draws no values
      // it is not planted here, and a reference to it may lead nowhere.
      names_.push_back(key);
      const int values = Pick(0, 8);
      for (int v = 0; v < values; ++v) plant(key, ValueName(category), Type(), Data());
    }
    // Rules that mostly refer to what exists, sometimes by a wrong name or type.
    const char* references[] = {"RuleLocalIPObject", "RuleRemoteIPObject", "RuleLocalServiceObject",
                                "RuleRemoteServiceObject", "RuleApplicationObject", "RuleActivationTimesObject"};
    const int rules = Pick(0, 6);
    for (int r = 0; r < rules; ++r) {
      const std::string key = "IPFilterRules\\Rule" + std::to_string(Pick(0, 20));
      for (const char* reference : references) {
        if (Pick(0, 2) == 0) continue;
        const std::uint32_t type = Pick(0, 5) == 0 ? Type() : reg::kSz;
        // About one reference in six holds random data; the others name a recorded key of any
        // category, so an address field may name a service.
        plant(key, reference, type, Pick(0, 5) == 0 ? Data() : test::Sz(names_[Pick(0, keys - 1)]));
      }
    }
  }

 private:
  // Both bounds are included, so an index into an array needs the element count minus one: 7 for
  // the eight categories.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string Name() {
    static const char* pieces[] = {"a", "B", "Rule", "1", "7", " ", "я", "ü", "-", ":", "_1", "List 0"};
    // Now and then a name around the longest that is read back.
    if (Pick(0, 9) == 0) return std::string(static_cast<std::size_t>(Pick(115, 135)), 'a');
    std::string name;
    const int length = Pick(1, 4);
    for (int i = 0; i < length; ++i) name += pieces[Pick(0, 11)];
    return name;
  }

  std::string ValueName(const std::string& category) {
    static const std::vector<std::string> known = {
        "RuleDescription", "RuleNumber", "RuleInUse", "RuleAction", "RuleProtocol", "RuleDirection",
        "RuleLogging", "RuleLoggingThreshold", "RuleLocalIPObject", "RuleRemoteIPObject",
        "RuleLocalServiceObject", "RuleRemoteServiceObject", "RuleApplicationObject",
        "RuleActivationTimesObject", "IPHostname", "IPAddress", "IPAddressList1", "IPAddressList2",
        "IPRangeBeginning", "IPRangeEnding", "IPNetworkAddress", "IPNetworkMask", "ServiceRangeBeginning",
        "ServiceRangeEnding", "ServiceList1", "FilterActivationTime", "SunBeginTime", "SatEndTime",
        "ApplicationList1", "IPGroupList1", "IPGroupList2", ""};
    if (Pick(0, 5) == 0) return category.substr(0, 2) + Name();
    return known[Pick(0, static_cast<int>(known.size()) - 1)];
  }

  std::uint32_t Type() {
    // Numbers and text are listed twice and so come up twice as often, one third each against one
    // sixth for binary and multi-string.
    const std::uint32_t types[] = {reg::kDword, reg::kDword, reg::kSz, reg::kSz, reg::kBinary, reg::kMultiSz};
    return types[Pick(0, 5)];
  }

  Bytes Data() {
    switch (Pick(0, 5)) {
      case 0:  // a reference to something that may exist
        if (!names_.empty()) return test::Sz(names_[Pick(0, static_cast<int>(names_.size()) - 1)]);
        return test::Sz("IPHosts\\a");
      case 1:
        return test::Dword(static_cast<std::uint32_t>(Pick(0, 3)));
      case 2:
        return test::Dword(std::uniform_int_distribution<std::uint32_t>()(random_));
      case 3:
        // Gives zero or a single bit in eight bytes; a shift of at most 63 stays within the 64-bit
        // width. With the bit shifted by 32, the low four bytes are all zero.
        return test::Qword(static_cast<std::uint64_t>(Pick(0, 1)) << Pick(0, 63));
      default: {
        Bytes bytes(static_cast<std::size_t>(Pick(0, 300)));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(Pick(0, 255));
        return bytes;
      }
    }
  }

  std::mt19937 random_;
  std::vector<std::string> names_;
};

TEST_F(MalformedTreeTest, RandomTreesLoadAndRoundTrip) {
  // The generator must reach rules that refer to objects, or the round trip proves little.
  int rules = 0;
  int references = 0;
  int group_references = 0;
  for (std::uint32_t seed = 1; seed <= 25; ++seed) {
    reg::DeleteTree(reg::LocalMachine(), "Software\\ZVN\\VEX\\FirewallObjects");
    RandomTree tree(seed);
    tree.Plant([](const std::string& key, const std::string& name, std::uint32_t type, const Bytes& bytes) {
      Plant(key, name.c_str(), type, bytes);
    });
    FirewallRuleSet set;
    LoadRuleSet(set);
    ASSERT_FALSE(set.incomplete) << seed;
    const std::string loaded = test::Summary(set);
    for (FirewallRule* rule : set.rules) {
      ++rules;
      for (const void* ref : {static_cast<const void*>(rule->local_address),
                              static_cast<const void*>(rule->remote_address),
                              static_cast<const void*>(rule->local_service),
                              static_cast<const void*>(rule->remote_service),
                              static_cast<const void*>(rule->application)}) {
        references += ref != nullptr;
      }
      for (const AddressObject* address : {rule->local_address, rule->remote_address}) {
        group_references += address && address->kind == AddressKind::kGroupRef;
      }
    }
    ASSERT_TRUE(SaveRuleSet(set)) << seed;
    // The random tree itself is not compared with this dump, as damaged values need not be written
    // back as they were found; the second save must match the first.
    const std::string saved = Dump();
    FirewallRuleSet again;
    LoadRuleSet(again);
    EXPECT_EQ(test::Summary(again), loaded) << "seed " << seed;
    ASSERT_TRUE(SaveRuleSet(again)) << seed;
    EXPECT_EQ(Dump(), saved) << "seed " << seed;
  }
  EXPECT_GT(rules, 60);
  EXPECT_GT(references, 20);
  EXPECT_GT(group_references, 0);
}

}  // namespace
}  // namespace kestrel::firewall
