/*
 * Checks that a save which breaks off leaves the stored tree as it was before. A writer that fails
 * at a chosen write is passed to SaveRuleSet, first with no failure to count the writes and then
 * once for each of them, with a dump compared after every attempt. Other tests provoke a failure
 * through an oversize value and through an unusable temporary directory, and one looks for
 * leftover backup files. Tests that change TMPDIR put it back before they end, since the variable
 * belongs to the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/root.h"
#include "firewall/address_text.h"
#include "firewall/default_rules.h"
#include "firewall/object_makers.h"
#include "firewall/rule_tree.h"
#include "firewall/tests/rule_tree_fixture.h"
#include "firewall/tree_write.h"

namespace kestrel::firewall {
namespace {

// Passes writes to the store until the nth one (1-based), which fails; 0 never fails.
class FailingWriter : public TreeWriter {
 public:
  explicit FailingWriter(std::uint64_t fail_at) : fail_at_(fail_at) {}
  bool Number(const std::string& path, const char* name, std::uint32_t value) override {
    // The short circuit keeps the failing write from reaching the store, so nothing of it is left
    // behind.
    return Pass() && TreeWriter::Number(path, name, value);
  }
  bool Text(const std::string& path, const char* name, const char* text) override {
    return Pass() && TreeWriter::Text(path, name, text);
  }
  bool Time(const std::string& path, const char* name, std::uint64_t ticks) override {
    return Pass() && TreeWriter::Time(path, name, ticks);
  }
  bool Key(const std::string& path) override { return Pass() && TreeWriter::Key(path); }
  std::uint64_t writes() const { return writes_; }

 private:
  // Counts attempts, the failing one included. Counting starts at 1, so a limit of 0 is never met.
  // Writes after the nth would pass again, so the save itself has to stop at the first failure.
  bool Pass() { return ++writes_ != fail_at_; }
  std::uint64_t fail_at_;
  std::uint64_t writes_ = 0;
};

class SaveFailureTest : public test::RuleTreeTest {
 protected:
  // A set with a rule of each sort of write: numbers, texts, times, objects.
  static void Fill(FirewallRuleSet& set) {
    const std::uint32_t ports[] = {25, 587};
    FirewallRule* rule = AppendRule(set);
    // A rule without a name is not saved, so both rules need one to cause any writes.
    rule->name = set.arena.CopyText("mail");
    rule->action = kActionPermit;
    rule->remote_service = MakeServiceObject(set, nullptr, ServiceMakeKind::kList, "", ports);
    rule->remote_address = MakeAddressObject(set, nullptr, AddressKind::kHost, "smtp.example",
                                             AddressValue::Address(AddressOf(192, 0, 2, 25)));
    rule->application = MakeApplicationObject(set, nullptr, "Mailer", "/usr/bin/mailer");
    rule->times.times_set = 1;
    // Any non-zero moment will do; zero would leave the value unwritten.
    rule->times.activation = 42;
    rule = AppendRule(set);
    rule->name = set.arena.CopyText("block all");
    rule->action = kActionBlock;
  }
};

// The old tree before the save, the new one after: every write in turn fails once.
TEST_F(SaveFailureTest, AFailureAtAnyWriteRestoresThePreviousTree) {
  FirewallRuleSet old_set;
  Fill(old_set);
  ASSERT_TRUE(SaveRuleSet(old_set));
  const std::string before = Dump();

  FirewallRuleSet set;
  // The new set is the old tree plus one rule, so its save rewrites the old content before it
  // differs.
  ASSERT_TRUE(LoadRuleSet(set));
  FirewallRule* rule = AppendRule(set);
  rule->name = set.arena.CopyText("dns");
  rule->remote_address = MakeAddressObject(set, nullptr, AddressKind::kRange, "192.0.2.1",
                                           AddressValue::Text("192.0.2.9"));
  // A successful save first, to count the writes; then the old tree again.
  FailingWriter counter(0);
  ASSERT_TRUE(SaveRuleSet(set, counter));
  const std::uint64_t total = counter.writes();
  // Guards the loop below: a counter that stayed near zero would let the test pass after trying
  // hardly anything.
  ASSERT_GT(total, 30u);
  ASSERT_TRUE(SaveRuleSet(old_set));
  ASSERT_EQ(Dump(), before);

  for (std::uint64_t n = 1; n <= total; ++n) {
    // A fresh writer each time, because the count lives in the writer and must start over with
    // each save.
    FailingWriter writer(n);
    EXPECT_FALSE(SaveRuleSet(set, writer)) << "write " << n;
    // Stops at the first mismatch, since every later round would start from the damaged tree.
    ASSERT_EQ(Dump(), before) << "after a failure at write " << n;
  }
  // One past the last write is never reached, so this save completes and confirms that the loop
  // covered them all.
  FailingWriter writer(total + 1);
  EXPECT_TRUE(SaveRuleSet(set, writer));
  // Shows that the two trees differ, without which the comparisons in the loop would prove
  // nothing.
  EXPECT_NE(Dump(), before);
}

TEST_F(SaveFailureTest, AFailedFirstSaveLeavesNoTree) {
  FirewallRuleSet set;
  Fill(set);
  FailingWriter counter(0);
  ASSERT_TRUE(SaveRuleSet(set, counter));
  // Removes the tree left by the counting save. This call needs the full path, while the fixture's
  // helpers take paths below the tree root.
  reg::DeleteTree(reg::LocalMachine(), "Software\\ZVN\\VEX\\FirewallObjects");
  for (std::uint64_t n = 1; n <= counter.writes(); ++n) {
    FailingWriter writer(n);
    EXPECT_FALSE(SaveRuleSet(set, writer)) << n;
    // The empty path is the root of the tree: the key itself must be gone, not merely empty.
    ASSERT_FALSE(KeyExists("")) << "after a failure at write " << n;
  }
}

// A real failing write: a value larger than the registry takes.
TEST_F(SaveFailureTest, AnOversizeValueFailsTheSaveAndKeepsTheTree) {
  FirewallRuleSet old_set;
  // This has to store the tree as well as fill the set, because the dump and the load that follow
  // read from the store.
  ASSERT_TRUE(CreateDefaultRules(old_set));
  const std::string before = Dump();
  FirewallRuleSet set;
  ASSERT_TRUE(LoadRuleSet(set));
  FirewallRule* rule = AppendRule(set);
  // One byte over the limit even before a terminating zero is counted.
  rule->name = set.arena.CopyText(std::string(reg::kMaxValueData + 1, 'x'));
  EXPECT_FALSE(SaveRuleSet(set));
  EXPECT_EQ(Dump(), before);
}

TEST_F(SaveFailureTest, WithoutABackupNothingIsChanged) {
  FirewallRuleSet old_set;
  ASSERT_TRUE(CreateDefaultRules(old_set));
  const std::string before = Dump();
  const char* saved_tmpdir = std::getenv("TMPDIR");
  // Copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string restore = saved_tmpdir ? saved_tmpdir : "";
  ::setenv("TMPDIR", "/nonexistent/kestrel-test", 1);
  FirewallRuleSet set;
  Fill(set);
  // Held in a variable so that the environment is restored before the result is checked.
  const bool saved = SaveRuleSet(set);
  // A variable that was unset is removed again, not left as an empty text.
  if (saved_tmpdir) ::setenv("TMPDIR", restore.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_FALSE(saved);
  EXPECT_EQ(Dump(), before);
}

TEST_F(SaveFailureTest, TheBackupFileDoesNotOutliveTheSave) {
  const std::filesystem::path tmp = root::Dir() / "tmp";
  std::filesystem::create_directories(tmp);
  const char* saved_tmpdir = std::getenv("TMPDIR");
  const std::string restore = saved_tmpdir ? saved_tmpdir : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  FirewallRuleSet set;
  Fill(set);
  EXPECT_TRUE(SaveRuleSet(set));  // no tree yet: no backup
  EXPECT_TRUE(SaveRuleSet(set));  // with a backup
  FailingWriter writer(3);
  EXPECT_FALSE(SaveRuleSet(set, writer));  // a backup restored
  if (saved_tmpdir) ::setenv("TMPDIR", restore.c_str(), 1);
  else ::unsetenv("TMPDIR");
  // One check covers all three endings: no backup made, one dropped after success, and one used
  // for a restore.
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace kestrel::firewall
