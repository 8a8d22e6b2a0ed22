// The dispatcher and the assistants against a real alert broker: which
// alerts are answered how, which notices do what, and what bad input does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "alerts/alert_threads.h"
#include "alerts/desktop_windows.h"
#include "alerts/notice_work.h"
#include "alerts/tests/alert_test_fixture.h"
#include "alerts/tests/text_arguments.h"
#include "coredriver/alert_record.h"
#include "driverchannel/control_codes.h"
#include "objects/event.h"
#include "read/argument_format.h"
#include "registry/registry.h"
#include "settings/settings.h"

namespace kestrel::vexlog::test {
namespace {

using coredriver::kAlertKindCustom;
using coredriver::kAlertKindMessage;
using coredriver::kAlertKindNotice;
using coredriver::kAlertKindYesNo;

// Carries the raw bytes of the record in a string built with an explicit length, so the zero bytes
// inside it are kept. The copy of the path stops one byte short of its array, and the zeroed
// record ends it.
std::string ConnectionData(const char* path) {
  fwfilter::ConnectionRecord record{};
  record.size = sizeof(record);
  std::strncpy(record.path, path, sizeof(record.path) - 1);
  record.protocol = 6;
  record.direction = 1;
  record.remote_port = 80;
  return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
}

// Waits, bounded, until `done` holds.
bool Eventually(const std::function<bool()>& done) {
  // Polls about every millisecond, for at least five seconds. The check after the loop catches a
  // condition that became true during the last sleep.
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class AlertThreadsCase : public AlertThreadsTest {
 protected:
  // Runs before the fixture's members are destroyed, so the hives are closed while the temporary
  // root still exists.
  void TearDown() override { reg::CloseAllHives(); }
};

TEST_F(AlertThreadsCase, QuestionsAreAnsweredByTheirAssistantOrGoBackWithTheDefault) {
  const fwfilter::RuleTestAnswer kPermitRule{0, fwfilter::kRuleTestPermitted, 3};
  const fwfilter::RuleTestAnswer kBlockRule{0, fwfilter::kRuleTestBlocked, 0};
  // Marked as permitted but implicit, meaning that no rule decided; the case that uses it expects
  // the dialog.
  const fwfilter::RuleTestAnswer kNoRule{0, fwfilter::kRuleTestPermitted, fwfilter::kRuleTestImplicit};
  struct Case {
    const char* what;
    std::uint32_t sender, kind, code;
    std::string data;
    bool dashboard;
    std::uint32_t standin_answer;
    std::optional<fwfilter::RuleTestAnswer> rule;
    std::uint32_t answer, dialogs, rule_tests;
  };
  // The length is explicit because of the inner NUL: 15 characters, the NUL and 3 more make 19.
  const std::string cookie("www.example.com\0ASK", 19);
  const Case cases[] = {
      {"cookie, permitted", 0x8501, kAlertKindCustom, 10010, cookie, true, 1, {}, 1, 1, 0},
      {"cookie, blocked", 0x8501, kAlertKindCustom, 10010, cookie, true, 0, {}, 0, 1, 0},
      {"cookie, no dashboard", 0x8501, kAlertKindCustom, 10010, cookie, false, 1, {}, 0, 0, 0},
      {"applet, permitted", 0x8501, kAlertKindCustom, 10012, "x", true, 1, {}, 1, 1, 0},
      {"cookie id of a sender nobody serves", 0x8509, kAlertKindCustom, 10010, cookie, true, 1, {}, 0, 0, 0},
      {"unknown kind", 0x8501, 0x80000007, 10010, cookie, true, 1, {}, 0, 0, 0},
      {"firewall, a rule permits", 0x8502, kAlertKindCustom, 10003, ConnectionData("/usr/bin/a"), true, 5,
       kPermitRule, 6, 0, 1},
      {"firewall, a rule blocks", 0x8502, kAlertKindCustom, 10004, ConnectionData("/usr/bin/a"), true, 6, kBlockRule,
       5, 0, 1},
      {"firewall, no rule: the dialog", 0x8503, kAlertKindCustom, 10005, ConnectionData("/usr/bin/b"), true, 6,
       kNoRule, 6, 1, 1},
      {"firewall, rule test fails: the dialog", 0x8503, kAlertKindCustom, 10006, ConnectionData("/usr/bin/b"), true,
       6, {}, 6, 1, 1},
      {"firewall, no dashboard", 0x8507, kAlertKindCustom, 10017, ConnectionData("/usr/bin/c"), false, 6, kPermitRule,
       5, 0, 0},
      {"firewall, data too short for a connection", 0x8507, kAlertKindCustom, 10018, std::string(100, 'p'), true, 6,
       kPermitRule, 5, 0, 0},
      {"firewall id from the wrong sender", 0x8503, kAlertKindCustom, 10003, ConnectionData("/usr/bin/d"), true, 6,
       kPermitRule, 5, 0, 0},
  };
  // The backend lives through all the cases and its answers pile up, so each case waits for one
  // more than the last.
  std::size_t answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin_.SetAnswer(c.code, c.standin_answer);
    backend_.SetRuleTest(c.rule);
    // The counters also run on from case to case, so the checks below compare differences.
    const std::uint32_t calls_before = standin_.Calls(c.code);
    const std::uint32_t rule_tests_before = backend_.RuleTests();
    std::optional<RecordingWindow> dashboard;
    // Created before the threads start, so the dashboard is there from their first look.
    if (c.dashboard) dashboard.emplace(kDashboardClass);
    {
      // The inner scope destroys the threads before the counts are checked, so nothing is still
      // running when the broker must be empty and without listeners.
      AlertThreads threads(MakeSetup(), fragments_);
      ASSERT_TRUE(threads.Start());
      backend_.Raise(c.sender, c.kind, c.code, c.data);
      const std::vector<Answered> answers = backend_.WaitForAnswers(++answered);
      ASSERT_EQ(answers.size(), answered);
      EXPECT_EQ(answers.back().alert_code, c.code);
      EXPECT_EQ(answers.back().answer, c.answer);
      EXPECT_EQ(threads.control_panel().Loaded(), c.dashboard) << "loaded once the dashboard runs";
    }
    EXPECT_EQ(standin_.Calls(c.code) - calls_before, c.dialogs);
    EXPECT_EQ(backend_.RuleTests() - rule_tests_before, c.rule_tests);
    EXPECT_EQ(backend_.broker().Waiting() + backend_.broker().Fetched(), 0u);
    EXPECT_EQ(backend_.broker().Listeners(), 0u) << "stopping unregisters";
  }
}

// Both alerts are queued in the broker before any client exists. The default for this question is
// 0, so two answers of 1 and two dialog calls show that neither was lost or given back unasked.
TEST_F(AlertThreadsCase, APromptRaisedBeforeAnyListenerIsAnsweredOnceTheThreadsRun) {
  RecordingWindow dashboard(kDashboardClass);
  standin_.SetAnswer(10010, 1);
  backend_.Raise(0x8501, kAlertKindCustom, 10010, "first");
  backend_.Raise(0x8501, kAlertKindCustom, 10010, "second");
  EXPECT_EQ(backend_.broker().Waiting(), 2u);
  AlertThreads threads(MakeSetup(), fragments_);
  ASSERT_TRUE(threads.Start());
  const std::vector<Answered> answers = backend_.WaitForAnswers(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].answer, 1u);
  EXPECT_EQ(answers[1].answer, 1u);
  EXPECT_EQ(standin_.Calls(10010), 2u);
}

TEST_F(AlertThreadsCase, TheDialogCanChangeOnlyTheAnswer) {
  RecordingWindow dashboard(kDashboardClass);
  standin_.SetAnswer(10012, 1);
  standin_.ScribbleHead(0xDEAD);
  AlertThreads threads(MakeSetup(), fragments_);
  ASSERT_TRUE(threads.Start());
  backend_.Raise(0x8501, kAlertKindCustom, 10012, "applet");
  const std::vector<Answered> answers = backend_.WaitForAnswers(1);
  ASSERT_EQ(answers.size(), 1u) << "the alert went back under its own tag and length";
  EXPECT_EQ(answers[0].answer, 1u);
}

// No dashboard window is created here, so the question goes back with 0 and both alerts leave a
// line in the log.
TEST_F(AlertThreadsCase, YesNoQuestionsAndMessagesWithoutTheDashboardKeepTheDefaultAndLogIt) {
  AlertSetup setup = MakeSetup();
  // The real formatter is used so that the logged line shows the question with its address and
  // port filled in.
  setup.default_ui.format = eventlog::EventFormatArguments;
  AlertThreads threads(std::move(setup), fragments_);
  ASSERT_TRUE(threads.Start());
  backend_.Raise(0x8502, kAlertKindYesNo, 10002, TextArguments({"10.0.0.9", "80"}));
  const std::vector<Answered> answers = backend_.WaitForAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].answer, 0u);
  // Raised only once the question has been answered, which fixes the order of the two lines.
  backend_.Raise(0x8301, kAlertKindMessage, 10777, "");
  const std::vector<std::string> lines = WaitForLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Allow connection to IP address 10.0.0.9 on port 80 ? - Yes/No used default NO");
  EXPECT_EQ(lines[1], "Error - alert message string not found - OK used default");
  EXPECT_EQ(backend_.Answers().size(), 1u) << "a message is not given back";
}

TEST_F(AlertThreadsCase, FragmentNoticesFeedTheMapOnlyFromTheHttpFilter) {
  RecordingWindow service(kServiceClass);
  AlertThreads threads(MakeSetup(), fragments_);
  ASSERT_TRUE(threads.Start());
  // Well-formed data, but from 0x8502, a sender for which no filter takes 10001, so it must not
  // reach the map.
  backend_.Raise(0x8502, kAlertKindNotice, 10001, std::string("http://a/x\0/x\0", 14));
  backend_.Raise(0x8501, kAlertKindNotice, 10001, std::string("http://a/full\0/full\0", 20), 7, 9);
  backend_.Raise(0x8301, kAlertKindNotice, 10013, "");  // after both: the same thread's queue
  ASSERT_EQ(service.WaitForMessages(1).size(), 1u);
  EXPECT_EQ(fragments_.Entries(), 1u);
  // The text ends in "/full", the second text of the stored pair. The whole buffer is therefore
  // replaced by the 20 bytes of the pair, both NULs included, and not only the part that matched.
  char buffer[64] = "see http://b/full";
  EXPECT_TRUE(fragments_.Convert(buffer, sizeof(buffer)));
  EXPECT_EQ(std::string(buffer, 20), std::string("http://a/full\0/full\0", 20));
  // This would match "/x" if the first notice had been stored.
  std::strcpy(buffer, "http://b/x");
  EXPECT_FALSE(fragments_.Convert(buffer, sizeof(buffer))) << "the firewall's 10001 was not stored";
}

TEST_F(AlertThreadsCase, ShutdownAndDescriptionNoticesTellTheWindows) {
  RecordingWindow dashboard(kDashboardClass);
  RecordingWindow service(kServiceClass);
  AlertThreads threads(MakeSetup(), fragments_);
  ASSERT_TRUE(threads.Start());
  // The text begins at kDescriptionOffset; the bytes before it are filler that must not appear in
  // the setting.
  std::string description(kDescriptionOffset, 'x');
  description += "Blocked: telnet";
  description.push_back('\0');
  backend_.Raise(0x8503, kAlertKindNotice, 10014, description);
  // The setting is written before this message is posted, so once it arrives the text can be read
  // without further waiting.
  EXPECT_EQ(dashboard.WaitForMessages(1), std::vector<std::uint32_t>{kVxmNewEvent});
  char stored[64] = {};
  settings::SettingsReadString(settings::ScopeMachine, kFirewallStateKey, kDashboardDescriptionValue, "", stored,
                               sizeof(stored));
  EXPECT_STREQ(stored, "Blocked: telnet");

  // Without its text (or its NUL) the notice does nothing.
  backend_.Raise(0x8502, kAlertKindNotice, 10014, std::string(kDescriptionOffset, 'y'));
  // Eight bytes follow the offset here but none is a NUL; the notice before it ends exactly at the
  // offset.
  backend_.Raise(0x8502, kAlertKindNotice, 10014, std::string(kDescriptionOffset + 8, 'z'));
  backend_.Raise(0x8301, kAlertKindNotice, 10013, "");
  // The shutdown comes last and marks the end: had either malformed notice been acted on, another
  // kVxmNewEvent would stand before it.
  EXPECT_EQ(dashboard.WaitForMessages(2), (std::vector<std::uint32_t>{kVxmNewEvent, kVxmShutdown}));
  EXPECT_EQ(service.WaitForMessages(1), std::vector<std::uint32_t>{kVxmShutdown});
  EXPECT_TRUE(backend_.Answers().empty()) << "notices are not given back";
}

TEST_F(AlertThreadsCase, NameServiceNoticesGoToTheCoreOnTheAssistantsHandle) {
  AlertThreads threads(MakeSetup(), fragments_);
  ASSERT_TRUE(threads.Start());
  backend_.Raise(0x8505, kAlertKindNotice, 10008, "");
  backend_.Raise(0x8505, kAlertKindNotice, 10011, "");
  // The number of records depends on the addresses this machine's name resolves to, so the wait is
  // for the localhost record, which is sent last. The code is compared first because the 10008
  // request has no input to look into; the 10 bytes compared include the name's NUL.
  ASSERT_TRUE(Eventually([&] {
    const auto codes = backend_.WaitForCodes(2);
    return !codes.empty() && codes.back().code == driver::kCodeLearnHostName &&
           std::memcmp(codes.back().input.data() + 96, "localhost", 10) == 0;
  }));
  const std::vector<OtherCode> codes = backend_.WaitForCodes(2);
  EXPECT_EQ(codes.front().code, driver::kCodeHostNamesNotice);
  EXPECT_TRUE(codes.front().input.empty());
  // Starts at 1 because the first request is the one for notice 10008.
  for (std::size_t i = 1; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i].code, driver::kCodeLearnHostName);
    EXPECT_EQ(codes[i].input.size(), 224u);
  }
  // The address is compared byte by byte in network order, so the result does not depend on the
  // host's byte order.
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(codes.back().input.data(), loopback, 4), 0);
}

TEST_F(AlertThreadsCase, NoticesNobodyServesAreDroppedUnanswered) {
  RecordingWindow service(kServiceClass);
  AlertThreads threads(MakeSetup(), fragments_);
  ASSERT_TRUE(threads.Start());
  // This notice and the next two each differ from a served one in a single field: the sender, the
  // kind, then the id.
  backend_.Raise(0x8509, kAlertKindNotice, 10013, "");
  backend_.Raise(0x8301, 7, 10013, "");
  backend_.Raise(0x8301, kAlertKindNotice, 10099, "");
  backend_.Raise(0x8301, kAlertKindNotice, 10013, "");
  // The dispatcher took the three before the last, in order.
  EXPECT_EQ(service.WaitForMessages(1), std::vector<std::uint32_t>{kVxmShutdown}) << "only the core's own 10013 acted";
  // Notices are neither queued nor held for an answer once fetched, even when nobody serves them.
  EXPECT_EQ(backend_.broker().Waiting() + backend_.broker().Fetched(), 0u);
  EXPECT_TRUE(backend_.Answers().empty());
}

// The broker delivers whole alerts, but the count reported with a fetch is altered. Alerts with a
// wrong count must reach neither a dialog nor the fragment map, and the dispatcher must keep
// working afterwards.
TEST_F(AlertThreadsCase, AFetchWhoseLengthsDoNotAddUpIsNotWorkedOn) {
  RecordingWindow dashboard(kDashboardClass);
  standin_.SetAnswer(10010, 1);
  const std::string data("www.example.com\0ASK", 19);
  const std::string fragment("http://a/x\0/x\0", 14);
  {
    AlertThreads threads(MakeSetup(), fragments_);
    ASSERT_TRUE(threads.Start());
    std::size_t answered = 0;
    // The true count is 48 + 19 = 67; the two tried are 72, past the end, and 66, one byte short.
    for (const std::uint32_t lie : {std::uint32_t(48 + data.size() + 5), std::uint32_t(48 + data.size() - 1)}) {
      SCOPED_TRACE(lie);
      backend_.LieAboutFetchLength(lie);
      backend_.Raise(0x8501, kAlertKindCustom, 10010, data);
      // Waiting here ensures that the fetch has seen its false count before the next one is set.
      const std::vector<Answered> answers = backend_.WaitForAnswers(++answered);
      ASSERT_EQ(answers.size(), answered) << "let go at once";
      EXPECT_EQ(answers.back().answer, 0u) << "with its default answer";
      backend_.LieAboutFetchLength(48 + fragment.size() + 1);
      // Not waited for, as it has no answer. Whether it is fetched under 63, 66 or 20, none of
      // these is its true count of 62.
      backend_.Raise(0x8501, kAlertKindNotice, 10001, fragment);
    }
    // Shorter than a head: nothing to give back; the broker keeps it held.
    backend_.LieAboutFetchLength(20);
    backend_.Raise(0x8501, kAlertKindCustom, 10010, data);
    // The true count may be restored only after this fetch; otherwise the alert could be read
    // correctly and answered.
    EXPECT_TRUE(Eventually([&] { return backend_.broker().Fetched() == 1; }));
    backend_.LieAboutFetchLength(std::nullopt);
    // Served as usual, which shows that the dispatcher survived the bad fetches.
    backend_.Raise(0x8301, kAlertKindNotice, 10013, "");
    EXPECT_EQ(dashboard.WaitForMessages(1), std::vector<std::uint32_t>{kVxmShutdown});
    EXPECT_EQ(backend_.Answers().size(), answered);
  }
  // Checked after the threads are gone, so no late dialog or stored fragment can be missed.
  EXPECT_EQ(standin_.Calls(10010), 0u);
  EXPECT_EQ(fragments_.Entries(), 0u);
  EXPECT_EQ(backend_.broker().Waiting(), 1u) << "waits for the next listener";
}

TEST_F(AlertThreadsCase, StartFailsCleanlyWhenTheDeviceOrTheEventsAreNotItsOwn) {
  AlertSetup no_device = MakeSetup();
  no_device.open_device = [] { return std::unique_ptr<AlertDevice>(); };
  AlertThreads without(std::move(no_device), fragments_);
  EXPECT_FALSE(without.Start());

  obj::Event taken;
  // Holds one of the event names the threads need, so Start() must fail although the device opens.
  ASSERT_EQ(obj::Event::Create("PLX_ALERT_EXIT_3", false, false, obj::Security::kDefault, &taken), err::kSuccess);
  AlertThreads second(MakeSetup(), fragments_);
  EXPECT_FALSE(second.Start()) << "another host of this root runs alert threads";
  EXPECT_FALSE(second.Running());
  taken.Close();
  // `second` still exists here, so this start succeeds only if the failed one released its events
  // itself and did not leave that to the destructor.
  AlertThreads third(MakeSetup(), fragments_);
  EXPECT_TRUE(third.Start()) << "nothing was left behind by the failed start";
  // The listener may register after Start() has returned, so this polls. After Stop() the count is
  // read at once, so Stop() must not return before the listener is unregistered.
  EXPECT_TRUE(Eventually([&] { return backend_.broker().Listeners() == 1; }));
  third.Stop();
  EXPECT_EQ(backend_.broker().Listeners(), 0u);
}

}  // namespace
}  // namespace kestrel::vexlog::test
