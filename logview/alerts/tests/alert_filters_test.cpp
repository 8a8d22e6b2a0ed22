// The assistant table as a table of alerts: which assistant, if any, takes each.
#include <gtest/gtest.h>

#include "alerts/alert_filters.h"

namespace kestrel::vexlog {
namespace {

using coredriver::kAlertKindCustom;
using coredriver::kAlertKindMessage;
using coredriver::kAlertKindNotice;
using coredriver::kAlertKindYesNo;

// Sets just the three fields the filters compare; the rest of the head stays zero.
coredriver::AlertHead Head(std::uint32_t sender, std::uint32_t kind, std::uint32_t id) {
  coredriver::AlertHead head{};
  head.sender_type = sender;
  head.kind = kind;
  head.alert_code = id;
  return head;
}

// Looks up complete heads in the real table. The cases cover the listed sender, kind and id
// combinations, then heads that differ from a listed one and must find no assistant.
TEST(AlertFilters, EachAlertFindsTheFirstMatchingAssistant) {
  struct Case {
    std::uint32_t sender, kind, id;
    std::optional<Assistant> assistant;
  };
  const std::optional<Assistant> kNone;
  // The id alone is not enough: 10003 belongs to the firewall assistant from 0x8502 but to nobody
  // from 0x8503. Messages and yes/no questions go to the default assistant whatever their sender
  // and id, as 0x1234 with 99999 shows. The kind is compared whole, so a message kind with the
  // awaits-answer flag added no longer counts as a message.
  const Case cases[] = {
      {0x8501, kAlertKindNotice, 10001, Assistant::kNoUi},
      {0x8505, kAlertKindNotice, 10008, Assistant::kNoUi},
      {0x8505, kAlertKindNotice, 10011, Assistant::kNoUi},
      {0x8301, kAlertKindNotice, 10013, Assistant::kNoUi},
      {0x8502, kAlertKindNotice, 10014, Assistant::kNoUi},
      {0x8503, kAlertKindNotice, 10014, Assistant::kNoUi},
      {0x8502, kAlertKindNotice, 10015, Assistant::kNoUi},
      {0x8503, kAlertKindNotice, 10015, Assistant::kNoUi},
      {0x8501, kAlertKindCustom, 10010, Assistant::kCookie},
      {0x8501, kAlertKindCustom, 10012, Assistant::kApplet},
      {0x8502, kAlertKindCustom, 10003, Assistant::kFirewall},
      {0x8502, kAlertKindCustom, 10004, Assistant::kFirewall},
      {0x8503, kAlertKindCustom, 10005, Assistant::kFirewall},
      {0x8503, kAlertKindCustom, 10006, Assistant::kFirewall},
      {0x8507, kAlertKindCustom, 10017, Assistant::kFirewall},
      {0x8507, kAlertKindCustom, 10018, Assistant::kFirewall},
      {0x8301, kAlertKindMessage, 10002, Assistant::kDefaultUi},
      {0x1234, kAlertKindMessage, 99999, Assistant::kDefaultUi},
      {0x8502, kAlertKindYesNo, 10002, Assistant::kDefaultUi},
      {0, kAlertKindYesNo, 0, Assistant::kDefaultUi},
      // Near misses: one field off.
      {0x8502, kAlertKindNotice, 10001, kNone},
      {0x8501, kAlertKindCustom, 10001, kNone},
      {0x8501, kAlertKindNotice, 10010, kNone},
      {0x8509, kAlertKindCustom, 10010, kNone},
      {0x8501, kAlertKindMessage | coredriver::kAlertAwaitsAnswer, 10010, kNone},
      {0x8503, kAlertKindCustom, 10003, kNone},
      {0x8502, kAlertKindCustom, 10005, kNone},
      {0x8507, kAlertKindNotice, 10014, kNone},
      {0x8301, kAlertKindNotice, 10008, kNone},
      {0x8505, kAlertKindNotice, 10013, kNone},
      {0x8301, kAlertKindNotice, 10016, kNone},
      {0x8501, 0, 10010, kNone},
      {0x8501, 0x80000000, 10010, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.sender << " " << c.kind << " " << std::dec << c.id);
    EXPECT_EQ(FindAssistant(Head(c.sender, c.kind, c.id)), c.assistant);
  }
}

TEST(AlertFilters, OpenFieldsMatchAnythingAndClosedOnesOnlyTheirValue) {
  struct Case {
    AlertFilter filter;
    bool matches;
  };
  // Each filter is its flags, then sender, kind and id, tried against sender 7, kind 8, id 9. A
  // flag opens its own field only: with kind and id open, sender 6 still fails against 7.
  const Case cases[] = {
      {{0, 7, 8, 9}, true},
      {{0, 7, 8, 10}, false},
      {{0, 6, 8, 9}, false},
      {{0, 7, 1, 9}, false},
      {{kAnySender, 0, 8, 9}, true},
      {{kAnyKind, 7, 0, 9}, true},
      {{kAnyId, 7, 8, 0}, true},
      {{kAnyKind | kAnyId, 6, 0, 0}, false},
      {{kAnySender | kAnyKind | kAnyId, 0, 0, 0}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(FilterMatches(c.filter, 7, 8, 9), c.matches) << c.filter.flags;
}

TEST(AlertFilters, EveryListEndsAndTheNamesStandInTableOrder) {
  const char* const names[] = {"NoUIThread", "CookieAssistantThread", "AppletAssistantThread",
                               "FirewallAssistantThread", "DefaultUIThread"};
  // Sizes without the end marker. They agree with the matching rows of the first test: eight for
  // the notices, one each for cookie and applet, and six for the firewall.
  const std::size_t sizes[] = {8, 1, 1, 6, 2};
  for (std::size_t n = 0; n < kAssistantCount; ++n) {
    const auto assistant = static_cast<Assistant>(n);
    EXPECT_EQ(AssistantName(assistant), names[n]);
    const std::span<const AlertFilter> filters = AssistantFilters(assistant);
    // Asserted, since back() below needs a list that is not empty. The extra one is the end
    // marker.
    ASSERT_EQ(filters.size(), sizes[n] + 1) << names[n];
    EXPECT_TRUE(IsListEnd(filters.back()));
    // An end marker before the last place would hide the filters behind it from a search that
    // stops at the first marker.
    for (std::size_t i = 0; i + 1 < filters.size(); ++i) EXPECT_FALSE(IsListEnd(filters[i])) << names[n] << i;
  }
}

}  // namespace
}  // namespace kestrel::vexlog
