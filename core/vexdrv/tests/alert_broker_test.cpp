// The alert broker through the real control device: prompts raised by the
// test module (and alerts raised through the service table) are fetched and
// given back by listeners on their own device connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/root.h"
#include "coredriver/alert_record.h"
#include "coredriver/filter_results.h"
#include "device/device_connection.h"
#include "device/device_server.h"
#include "driverchannel/control_codes.h"
#include "vexdrv/alert_broker.h"
#include "vexdrv/alert_tags.h"
#include "vexdrv/core_device.h"
#include "vexdrv/core_services.h"
#include "vexdrv/file_time.h"
#include "vexdrv/tests/module_fixture.h"

namespace kestrel::vexdrv::test {
namespace {

using coredriver::AlertHead;
using coredriver::kAlertHeadSize;
using coredriver::kAlertKindCustom;
using coredriver::kAlertKindNotice;
using coredriver::kAlertKindYesNo;
using coredriver::kAlertRecordLimit;
using coredriver::kPending;

// Copies by memcpy because the bytes at an offset need not be aligned for a word. There is no
// bounds check, so a test asserts the record's size, or at least that it isn't empty, before
// reading.
std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + offset, sizeof(word));
  return word;
}

// Same rule as for WordAt. The copy matters more here: the time read at offset 28 can't lie on an
// 8-byte boundary if the buffer itself starts on one.
std::uint64_t QuadAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint64_t quad = 0;
  std::memcpy(&quad, bytes.data() + offset, sizeof(quad));
  return quad;
}

// The character and the number after it ("n7").
std::string Numbered(char prefix, std::size_t number) {
  std::string text(1, prefix);
  text += std::to_string(number);
  return text;
}

// The record must hold at least a whole head, or the range runs backwards. Building from iterators
// keeps NUL bytes inside the data, which prompts carry between host name and request.
std::string DataOf(const std::vector<std::uint8_t>& record) {
  return std::string(record.begin() + kAlertHeadSize, record.end());
}

// One alert listener on a connection of its own, as the alert threads keep one.
class Listener {
 public:
  explicit Listener(const std::filesystem::path& socket) { EXPECT_TRUE(conn_.Open(socket)); }

  // Returns the value that Unregister must hand back. Registering again on the same connection
  // gives the same value.
  std::uint32_t Register() {
    std::uint32_t value = 0;
    EXPECT_TRUE(Call(driver::kCodeRegisterAlertListener, nullptr, 0, &value, sizeof(value)));
    return value;
  }
  bool Unregister(std::uint32_t value) { return Call(driver::kCodeUnregisterAlertListener, &value, sizeof(value), nullptr, 0); }

  // The record as returned (its count), or nothing on failure; *ok tells which.
  std::vector<std::uint8_t> Fetch(bool* ok = nullptr) {
    // Offers the largest record size, so a fetch here can't fail for want of room. The buffer is
    // cut to the returned count afterwards.
    std::vector<std::uint8_t> buffer(kAlertRecordLimit);
    const bool success = Call(driver::kCodeFetchAlert, nullptr, 0, buffer.data(), kAlertRecordLimit);
    if (ok) *ok = success;
    // A refused call and an empty queue both end as an empty vector. A caller that must tell them
    // apart passes `ok`.
    buffer.resize(success ? returned_ : 0);
    return buffer;
  }

  // The record is taken by value, so patching the answer leaves the caller's copy as it was
  // fetched and it can be compared or given back again. The answer goes to offset 24, where the
  // default answer stood on arrival, so the record must reach at least 28 bytes.
  bool GiveBack(std::vector<std::uint8_t> record, std::uint32_t answer) {
    std::memcpy(record.data() + 24, &answer, sizeof(answer));
    return Call(driver::kCodeReturnAlert, record.data(), static_cast<std::uint32_t>(record.size()), nullptr, 0);
  }

  void Close() { conn_.Close(); }

 private:
  // Separates two outcomes: the exchange itself must be answered, or the test fails here, while
  // the handler's yes or no is returned for the test to judge. `returned_` is cleared first so
  // that a count from an earlier call can't leak into Fetch.
  bool Call(std::uint32_t code, const void* input, std::uint32_t input_length, void* output, std::uint32_t size) {
    bool success = false;
    returned_ = 0;
    EXPECT_EQ(conn_.Request(code, input, input_length, output, size, &success, &returned_), device::Exchange::kAnswered);
    return success;
  }

  device::DeviceConnection conn_;
  std::uint32_t returned_ = 0;
};

class AlertBrokerTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // The handler is registered before the server starts, so a listener that connects finds the
    // core device already routed.
    ASSERT_TRUE(harness_.router().Register(driver::kDeviceCore, CoreDeviceControl));
    ASSERT_EQ(server_.Start(socket_), err::kSuccess);
  }

  AlertBroker& broker() { return harness_.core().alerts(); }

  // A prompt of the test module: its held request "ASK <tail>".
  CoreHarness::ConnectionId Ask(const std::string& tail) {
    // Each call opens a connection of its own, so several prompts can be held at once and each
    // one's outcome is read through its own id. kPending means the request was held instead of
    // passed on.
    const auto id = harness_.OpenConnection(80, "/usr/bin/browser", "10.0.0.7");
    EXPECT_EQ(harness_.Send(id, "ASK " + tail), kPending);
    return id;
  }

  // The three fixed numbers are markers: 0x11 and 0x22 come back at offsets 36 and 40 of a notice
  // and 0x33 at offset 20. The null pointer means that no connection stands behind the alert, so
  // closing one doesn't remove it.
  static std::uint32_t RaiseThroughService(std::uint32_t sender, std::uint32_t kind, std::uint32_t code,
                                           const std::string& data) {
    return CoreServices().raise_alert(sender, kind, code, 0x11, 0x22, 0x33, nullptr,
                                      static_cast<std::uint32_t>(data.size()), data.data());
  }

  // The server sees a closed connection on one of its workers; wait for it.
  void WaitForListeners(std::size_t n) {
    // Polls for about five seconds at the least before giving up. The assertion leaves only this
    // helper when it fails; the calling test carries on.
    for (int i = 0; i < 5000 && broker().Listeners() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(broker().Listeners(), n);
  }

  std::filesystem::path socket_ = kestrel::root::RunDir() / "alerts.sock";
  // Holds on to the router of the harness in the base class, which is built before this member and
  // destroyed after it.
  device::DeviceServer server_{harness_.router()};
};

TEST_F(AlertBrokerTest, AnsweredPromptReachesTheRaisingFilter) {
  // The name given for the address shows up at the start of the prompt's data, ahead of the
  // request text.
  harness_.SetHostName("10.0.0.7", "www.example.com");
  struct Case {
    std::uint32_t answer;
    const char* sent;
  };
  Listener listener(socket_);
  EXPECT_NE(listener.Register(), 0u);
  // Only the answer 1 lets the request through. The case with 7 shows that a value other than 0
  // and 1 blocks just as 0 does.
  for (const Case c : {Case{1, "ASK me"}, Case{0, "NO! me"}, Case{7, "NO! me"}}) {
    // The two clock readings enclose the raising, so the time at offset 28 must fall between them.
    const std::uint64_t before = FileTimeNow();
    const auto id = Ask("me");
    const std::uint64_t after = FileTimeNow();
    const std::vector<std::uint8_t> record = listener.Fetch();
    // The length is given because the literal holds a NUL that would otherwise end the string: 15
    // characters of host name, 1 NUL and 6 of "ASK me" make 22.
    const std::string data("www.example.com\0ASK me", 22);
    ASSERT_EQ(record.size(), kAlertHeadSize + data.size()) << c.answer;
    EXPECT_EQ(WordAt(record, 8), kTestDeviceType);
    EXPECT_EQ(WordAt(record, 12), kAlertKind);
    EXPECT_EQ(WordAt(record, 16), kAlertCode);
    EXPECT_EQ(WordAt(record, 24), 0u) << "a cookie prompt blocks by default";
    EXPECT_GE(QuadAt(record, 28), before);
    EXPECT_LE(QuadAt(record, 28), after);
    EXPECT_EQ(WordAt(record, 44), data.size());
    EXPECT_EQ(DataOf(record), data);
    EXPECT_TRUE(harness_.SentToNetwork(id).empty()) << "held until answered";

    // The network is checked right after this call with no wait, so the test also requires that
    // the filter has acted on the answer by the time the call returns.
    ASSERT_TRUE(listener.GiveBack(record, c.answer));
    // The module releases only a request it holds, for its own alert code.
    EXPECT_EQ(harness_.SentToNetwork(id), std::vector<std::string>{c.sent}) << c.answer;
    EXPECT_FALSE(listener.GiveBack(record, c.answer)) << "an alert goes back once";
  }
  bool ok = false;
  EXPECT_TRUE(listener.Fetch(&ok).empty());
  EXPECT_TRUE(ok) << "nothing waiting: success with count 0";
}

TEST_F(AlertBrokerTest, OnlyARegisteredListenerFetchesAndOnlyTheFetcherGivesBack) {
  Ask("x");
  Listener stranger(socket_), listener(socket_);
  bool ok = true;
  // An unregistered connection gets a failure, even though a prompt is waiting. An empty queue
  // would have given success with no bytes.
  EXPECT_TRUE(stranger.Fetch(&ok).empty());
  EXPECT_FALSE(ok);
  const std::uint32_t value = listener.Register();
  EXPECT_EQ(listener.Register(), value) << "one registration per connection";
  const std::vector<std::uint8_t> record = listener.Fetch();
  ASSERT_FALSE(record.empty());
  // The stranger registers first so that the refusal on the next line can only come from its not
  // being the one that fetched the alert.
  stranger.Register();
  EXPECT_FALSE(stranger.GiveBack(record, 1));
  // One byte less than a head. The prompt stays with the listener after this and the other
  // refusals, since unregistering can still put it back.
  EXPECT_FALSE(listener.GiveBack(std::vector<std::uint8_t>(record.begin(), record.begin() + kAlertHeadSize - 1), 1)) << "a cut head";
  // A value that doesn't match the connection's own is refused and leaves the registration in
  // place, which the next line then ends.
  EXPECT_FALSE(listener.Unregister(value + 1));
  EXPECT_TRUE(listener.Unregister(value));
  // Unregistering gave the prompt back to the waiting alerts.
  EXPECT_EQ(QuadAt(stranger.Fetch(), 0), QuadAt(record, 0));
}

TEST_F(AlertBrokerTest, PromptsWaitForAListenerAndSurviveOneThatDies) {
  const auto first = Ask("one");
  const auto second = Ask("two");
  EXPECT_EQ(broker().Waiting(), 2u) << "kept while no listener is registered";

  Listener doomed(socket_);
  doomed.Register();
  const std::vector<std::uint8_t> taken = doomed.Fetch();
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(broker().Fetched(), 1u);
  doomed.Close();  // as when its process is killed: the socket closes under it
  // The server notices the close on another thread. Without this wait the next listener could
  // fetch before the prompt is back in the queue, and would then get "two" first.
  WaitForListeners(0);

  Listener next(socket_);
  next.Register();
  const std::vector<std::uint8_t> again = next.Fetch();
  ASSERT_FALSE(again.empty());
  // Compares the whole record, head included, so the prompt must keep its time and number when it
  // returns to the queue.
  EXPECT_EQ(again, taken) << "the dead listener's prompt comes first, unchanged";
  const std::vector<std::uint8_t> later = next.Fetch();
  ASSERT_FALSE(later.empty());
  // Searches instead of comparing because the data doesn't consist of the request text alone.
  EXPECT_NE(DataOf(later).find("ASK two"), std::string::npos);
  ASSERT_TRUE(next.GiveBack(again, 1));
  ASSERT_TRUE(next.GiveBack(later, 1));
  EXPECT_EQ(harness_.SentToNetwork(first), std::vector<std::string>{"ASK one"});
  EXPECT_EQ(harness_.SentToNetwork(second), std::vector<std::string>{"ASK two"});
}

TEST_F(AlertBrokerTest, NoticesAreFetchedOnceAndNotGivenBack) {
  ASSERT_EQ(RaiseThroughService(0x8301, kAlertKindNotice, 10013, "bye"), coredriver::kStatusSuccess);
  Listener listener(socket_);
  listener.Register();
  const std::vector<std::uint8_t> record = listener.Fetch();
  ASSERT_EQ(record.size(), kAlertHeadSize + 3);
  EXPECT_EQ(WordAt(record, 12), kAlertKindNotice);
  EXPECT_EQ(WordAt(record, 20), 0x33u) << "the raiser's number";
  EXPECT_EQ(WordAt(record, 36), 0x11u) << "the two values a notice carries";
  EXPECT_EQ(WordAt(record, 40), 0x22u);
  EXPECT_EQ(DataOf(record), "bye");
  // Both counts are unsigned, so a zero sum means both are zero: the notice is neither waiting nor
  // held for an answer once fetched.
  EXPECT_EQ(broker().Waiting() + broker().Fetched(), 0u);
  EXPECT_FALSE(listener.GiveBack(record, 1));
  EXPECT_TRUE(listener.Fetch().empty());
}

TEST_F(AlertBrokerTest, NoticesAndPromptsAreFetchedInRaisingOrder) {
  RaiseThroughService(0x8505, kAlertKindNotice, 10011, "n1");
  Ask("p1");
  Ask("p2");
  RaiseThroughService(0x8505, kAlertKindNotice, 10011, "n2");
  Ask("p3");
  Listener listener(socket_);
  listener.Register();
  std::vector<std::string> order;
  // An empty record ends the loop, which works because these alerts all have a head and so are
  // never empty.
  for (std::vector<std::uint8_t> r = listener.Fetch(); !r.empty(); r = listener.Fetch()) {
    const std::string data = DataOf(r);
    // A notice's data is its label. A prompt's data ends in the request, so the text after its
    // last blank is the label: "ASK p2" gives "p2".
    order.push_back(WordAt(r, 12) == kAlertKindNotice ? data : data.substr(data.rfind(' ') + 1));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"n1", "p1", "p2", "n2", "p3"}));
  EXPECT_EQ(broker().Fetched(), 3u) << "prompts stay held until given back";
}

TEST_F(AlertBrokerTest, DefaultAnswerStandsAtOffset24) {
  struct Case {
    std::uint32_t sender, kind, code, answer;
  };
  const Case cases[] = {
      {0x8501, kAlertKindCustom, 10010, 0},  // cookie: blocked
      {0x8501, kAlertKindCustom, 10012, 0},  // script, applet, object: removed
      {0x8502, kAlertKindCustom, 10003, 5},  // firewall questions: blocked
      {0x8503, kAlertKindCustom, 10006, 5},
      {0x8507, kAlertKindCustom, 10018, 5},
      {0x8301, kAlertKindYesNo, 10002, 0},   // yes/no: "No"
      {0x8505, kAlertKindNotice, 10008, 0},
  };
  Listener listener(socket_);
  listener.Register();
  // Each alert is fetched before the next is raised, so the record at hand belongs to the case at
  // hand.
  for (const Case& c : cases) {
    ASSERT_EQ(RaiseThroughService(c.sender, c.kind, c.code, "d"), coredriver::kStatusSuccess);
    const std::vector<std::uint8_t> record = listener.Fetch();
    ASSERT_EQ(record.size(), kAlertHeadSize + 1) << c.code;
    EXPECT_EQ(WordAt(record, 24), c.answer) << c.code;
    // The literal in the table pins the value a listener sees; this second check ties the broker's
    // public function to the same value, so neither can change alone.
    EXPECT_EQ(WordAt(record, 24), DefaultAlertAnswer(c.kind, c.code)) << c.code;
  }
  // One byte over the limit. The raise is refused outright and queues nothing, not even a
  // shortened alert.
  const std::string too_long(coredriver::kAlertDataLimit + 1, 'x');
  EXPECT_EQ(RaiseThroughService(0x8501, kAlertKindCustom, 10010, too_long), coredriver::kStatusUnsuccessful);
  EXPECT_TRUE(listener.Fetch().empty());
}

TEST_F(AlertBrokerTest, PastTheBoundTheOldestPromptGetsItsDefaultAndTheOldestNoticeGoes) {
  std::vector<CoreHarness::ConnectionId> ids;
  // The `<=` raises one prompt more than the limit. The last one pushes out prompt 0, whose held
  // request is then settled as blocked, while prompt 1 is still held.
  for (std::size_t i = 0; i <= AlertBroker::kPromptLimit; ++i) ids.push_back(Ask(std::to_string(i)));
  EXPECT_EQ(harness_.SentToNetwork(ids[0]), std::vector<std::string>{"NO! 0"}) << "answered with the default";
  EXPECT_TRUE(harness_.SentToNetwork(ids[1]).empty());
  EXPECT_EQ(broker().Waiting(), AlertBroker::kPromptLimit);

  // Again one too many, so n0 goes and n1 up to n<limit> stay. The count after it shows that
  // notices and prompts have separate bounds: the extra notices displaced no prompt.
  for (std::size_t i = 0; i <= AlertBroker::kNoticeLimit; ++i)
    RaiseThroughService(0x8505, kAlertKindNotice, 10011, Numbered('n', i));
  EXPECT_EQ(broker().Waiting(), AlertBroker::kPromptLimit + AlertBroker::kNoticeLimit);

  Listener listener(socket_);
  listener.Register();
  std::vector<std::string> notices;
  // The loop fetches the waiting prompts too, but leaves them out of the list; skipping the fetch
  // isn't possible, as both kinds come from one order.
  for (std::vector<std::uint8_t> r = listener.Fetch(); !r.empty(); r = listener.Fetch()) {
    if (WordAt(r, 12) == kAlertKindNotice) notices.push_back(DataOf(r));
  }
  ASSERT_EQ(notices.size(), AlertBroker::kNoticeLimit);
  EXPECT_EQ(notices.front(), "n1");
  EXPECT_EQ(notices.back(), Numbered('n', AlertBroker::kNoticeLimit));
}

TEST_F(AlertBrokerTest, NoticesRaisedOnManyThreadsKeepEachThreadsOrderAndTheBound) {
  // With four threads this makes 1200 notices. The product has to reach the notice limit, since
  // the test expects a full queue after each round.
  constexpr int kEach = 300;
  Listener listener(socket_);
  listener.Register();
  // Fewer threads than rings, and more, so that some share a ring.
  for (const int threads : {4, static_cast<int>(NoticeRings::kRings) + 4}) {
    SCOPED_TRACE(threads);
    std::vector<std::thread> raisers;
    // `t` is captured by value because the loop changes it while the threads run. Notice 17 of
    // thread 3 carries the data "3:17".
    for (int t = 0; t < threads; ++t)
      raisers.emplace_back([t] {
        for (int i = 0; i < kEach; ++i)
          RaiseThroughService(0x8501, kAlertKindNotice, 10001, std::to_string(t) + Numbered(':', i));
      });
    // Joining before counting makes the bound a firm number: no raise is still under way when
    // Waiting is read or the fetching starts.
    for (std::thread& raiser : raisers) raiser.join();
    EXPECT_EQ(broker().Waiting(), AlertBroker::kNoticeLimit);

    std::vector<std::vector<int>> kept(threads);
    std::size_t fetched = 0;
    for (std::vector<std::uint8_t> r = listener.Fetch(); !r.empty(); r = listener.Fetch(), ++fetched) {
      const std::string data = DataOf(r);
      kept.at(std::stoi(data.substr(0, data.find(':')))).push_back(std::stoi(data.substr(data.find(':') + 1)));
    }
    EXPECT_EQ(fetched, AlertBroker::kNoticeLimit);
    // The oldest go first, so each thread keeps the newest of its own, in order.
    for (int t = 0; t < threads; ++t) {
      // What a thread has left must be the tail of its numbers without gaps. With 3 kept out of
      // 300, places 0, 1 and 2 must hold 297, 298 and 299. A thread that kept none passes.
      for (std::size_t k = 0; k < kept[t].size(); ++k)
        EXPECT_EQ(kept[t][k], kEach - static_cast<int>(kept[t].size() - k)) << "thread " << t << ", notice " << k;
    }
  }
}

TEST_F(AlertBrokerTest, PromptsOfAClosedConnectionOrAGoneFilterLeaveTheQueue) {
  const auto closing = Ask("me");
  ASSERT_EQ(RaiseThroughService(kTestDeviceType, kAlertKindCustom, kAlertCode, "no requester"),
            coredriver::kStatusSuccess);
  ASSERT_EQ(RaiseThroughService(kTestDeviceType, kAlertKindNotice, 10001, "a notice"), coredriver::kStatusSuccess);
  // Two prompts and a notice: one prompt belongs to the open connection, the other was raised for
  // the same filter without one.
  EXPECT_EQ(broker().Waiting(), 3u);

  // The filter settles its held request with the default answer before it
  // hears of the close.
  harness_.Close(closing);
  EXPECT_EQ(harness_.SentToNetwork(closing), std::vector<std::string>{"NO! me"});
  // Only the closed connection's prompt is gone. The other prompt of the same filter stays until
  // the filter itself is unloaded.
  EXPECT_EQ(broker().Waiting(), 2u);

  harness_.UnloadModules();
  Listener listener(socket_);
  listener.Register();
  const std::vector<std::uint8_t> left = listener.Fetch();
  EXPECT_EQ(DataOf(left), "a notice") << "the gone filter's prompt was dropped, its notice stays";
  EXPECT_TRUE(listener.Fetch().empty());
}

// The broker alone, with one listener that calls it directly.
class DirectBroker {
 public:
  static constexpr device::ClientId kListener = 7;

  DirectBroker() {
    std::uint32_t value = 0;
    std::uint32_t returned = 0;
    EXPECT_TRUE(broker_.Control(kListener, driver::kCodeRegisterAlertListener, nullptr, 0, &value, sizeof(value),
                                &returned));
  }

  std::uint32_t Raise(std::uint32_t kind, const std::string& data) {
    RaisedAlert alert;
    alert.sender_type = 0x8501;
    alert.kind = kind;
    // The code follows the kind: 10001 for a notice, 10010 for a prompt.
    alert.alert_code = kind == kAlertKindNotice ? 10001 : 10010;
    alert.data = {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
    return broker_.Raise(alert, nullptr);
  }

  // The next record, fetched into `size` bytes; *ok tells whether the fetch
  // succeeded.
  std::vector<std::uint8_t> Fetch(bool* ok = nullptr, std::size_t size = kAlertRecordLimit) {
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t returned = 0;
    const bool success = broker_.Control(kListener, driver::kCodeFetchAlert, nullptr, 0, buffer.data(),
                                         static_cast<std::uint32_t>(size), &returned);
    if (ok) *ok = success;
    buffer.resize(success ? returned : 0);
    return buffer;
  }

  std::size_t Waiting() const { return broker_.Waiting(); }
  // How often the broker answered a prompt. Nothing here gives prompts back, so a count above zero
  // would mean that the broker settled one by itself.
  std::size_t answers() const { return answers_; }

 private:
  // Declared before the broker, whose callback counts here: members are destroyed in reverse
  // order, so the counter outlives the broker.
  std::size_t answers_ = 0;
  AlertBroker broker_{[this](const RecordedAlert&, std::uint32_t) { ++answers_; }};
};

bool IsNotice(const std::string& label) { return label[0] == 'n'; }

// Runs `raise` on a thread of its own: a thread takes the next ring when it
// first raises, so notices raised one after the other this way land in
// different rings.
std::uint32_t RaiseOnNewThread(const std::function<std::uint32_t()>& raise) {
  std::uint32_t status = 0;
  // The lambda writes to a local by reference. The join right after it keeps that local alive long
  // enough and makes the result visible to this thread.
  std::thread raiser([&] { status = raise(); });
  raiser.join();
  return status;
}

// Against a plain list of what waits: raising order kept, the oldest notice
// dropped past the bound, prompts untouched, also once the ring has wrapped.
TEST(AlertQueueTest, NoticesPastTheBoundDropTheOldestAndKeepTheirPlaceAmongPrompts) {
  constexpr std::size_t kLimit = AlertBroker::kNoticeLimit;
  struct Step {
    std::size_t notices;       // raised, each `prompt_every`-th after a prompt
    std::size_t prompt_every;
    std::size_t fetches;       // then fetched
  };
  struct Case {
    const char* title;
    std::vector<Step> steps;
  };
  // In the fifth case the 9 fetches take p0 and n0 to n7, given a bound above ten, so the second
  // step starts with free places. In the last case the single fetch takes p0, a prompt; the
  // notices still stand at the bound, and the very next raise must drop n0.
  const Case cases[] = {
      {"one below the bound", {{kLimit - 1, 10, 0}}},
      {"exactly at the bound", {{kLimit, 10, 0}}},
      {"one past the bound", {{kLimit + 1, 10, 0}}},
      {"past the bound three times over", {{3 * kLimit + 7, 40, 0}}},
      {"some fetched, then the ring wraps", {{kLimit - 3, 50, 9}, {kLimit + 5, 30, 0}}},
      {"emptied, then filled anew", {{kLimit + 2, 64, kLimit + 10}, {kLimit, 20, 0}}},
      {"fetched while full, then every raise a drop", {{kLimit, 1000, 1}, {2, 1000, 1}, {kLimit + 1, 7, 0}}},
  };
  for (const bool spread : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.title);
      SCOPED_TRACE(spread ? "each notice raised on a thread of its own" : "all raised on this thread");
      DirectBroker broker;
      std::deque<std::string> waiting;  // oldest first
      std::vector<std::string> fetched, expected;
      // Runs on across the steps, so a label is never used twice within a case and a mix-up
      // between steps would show.
      std::size_t raised = 0;
      for (const Step& step : c.steps) {
        for (std::size_t i = 0; i < step.notices; ++i, ++raised) {
          // Zero is divisible by every step width, so a case begins with a prompt. With a width of
          // 10 the order is p0, n0 to n9, p10, n10 and so on.
          if (raised % step.prompt_every == 0) {
            ASSERT_EQ(broker.Raise(kAlertKindCustom, Numbered('p', raised)), coredriver::kStatusSuccess);
            waiting.push_back(Numbered('p', raised));
          }
          const auto notice = [&] { return broker.Raise(kAlertKindNotice, Numbered('n', raised)); };
          ASSERT_EQ(spread ? RaiseOnNewThread(notice) : notice(), coredriver::kStatusSuccess);
          waiting.push_back(Numbered('n', raised));
          // The model drops the first notice it finds, not the front entry: older prompts ahead of
          // it keep their places.
          if (static_cast<std::size_t>(std::count_if(waiting.begin(), waiting.end(), IsNotice)) > kLimit)
            waiting.erase(std::find_if(waiting.begin(), waiting.end(), IsNotice));
        }
        EXPECT_EQ(broker.Waiting(), waiting.size());
        // Stops early when the model runs empty, so a step may ask for more fetches than there are
        // alerts.
        for (std::size_t i = 0; i < step.fetches && !waiting.empty(); ++i) {
          fetched.push_back(DataOf(broker.Fetch()));
          expected.push_back(waiting.front());
          waiting.pop_front();
        }
      }
      for (std::vector<std::uint8_t> r = broker.Fetch(); !r.empty(); r = broker.Fetch()) fetched.push_back(DataOf(r));
      expected.insert(expected.end(), waiting.begin(), waiting.end());
      EXPECT_EQ(fetched, expected);
      EXPECT_EQ(broker.Waiting(), 0u);
      // Holds only while the steps stay within the prompt limit. A new case with far more prompts
      // would break this check and the model, which knows no prompt bound.
      EXPECT_EQ(broker.answers(), 0u) << "no prompt went past its own bound";
    }
  }
}

TEST(AlertQueueTest, NoticeDataUpToTheLimitComesBackWhole) {
  struct Case {
    std::size_t length;
    std::uint32_t status;
  };
  const Case cases[] = {
      {0, coredriver::kStatusSuccess},
      {1, coredriver::kStatusSuccess},
      {coredriver::kAlertDataLimit, coredriver::kStatusSuccess},
      {coredriver::kAlertDataLimit + 1, coredriver::kStatusUnsuccessful},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    DirectBroker broker;
    std::string data(c.length, '\0');
    // Letters a to w repeat every 23 bytes: index 22 gives 'w' and index 23 'a' again. Data
    // shifted by anything but a multiple of 23 would not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
    ASSERT_EQ(broker.Raise(kAlertKindNotice, data), c.status);
    if (c.status != coredriver::kStatusSuccess) {
      EXPECT_EQ(broker.Waiting(), 0u);
      continue;
    }
    bool ok = true;
    if (c.length > 0) {
      // The refusal must not use up the notice, since the fetch after it expects the same one
      // whole.
      EXPECT_TRUE(broker.Fetch(&ok, kAlertHeadSize + c.length - 1).empty());
      EXPECT_FALSE(ok) << "a buffer one byte short is refused";
      EXPECT_EQ(broker.Waiting(), 1u) << "and the notice waits on";
    }
    // Exactly head plus data: the tightest buffer that must succeed.
    const std::vector<std::uint8_t> record = broker.Fetch(&ok, kAlertHeadSize + c.length);
    ASSERT_TRUE(ok);
    ASSERT_EQ(record.size(), kAlertHeadSize + c.length);
    EXPECT_EQ(WordAt(record, 44), c.length);
    EXPECT_EQ(DataOf(record), data);
    EXPECT_EQ(broker.Waiting(), 0u);
  }
}

// Stamps taken as fast as they come: a source's tags rise even where the
// clock reads the same twice, carry the source in their low bits, and two
// sources never give the same tag; each time lies on the wall clock.
TEST(AlertTagsTest, EachSourceGivesRisingTagsOfItsOwnAndWallClockTimes) {
  constexpr std::uint64_t kSources[] = {0, 5, NoticeRings::kRings};
  AlertTags tags[] = {AlertTags(kSources[0]), AlertTags(kSources[1]), AlertTags(kSources[2])};
  std::vector<std::vector<std::uint64_t>> given(std::size(kSources));
  std::vector<std::uint64_t> all;
  for (int i = 0; i < 3000; ++i) {
    // The sources take turns, 1000 stamps each, so neighbouring stamps come from different sources
    // at nearly the same time.
    const std::size_t s = static_cast<std::size_t>(i) % std::size(kSources);
    AlertHead head{};
    const std::uint64_t before = FileTimeNow();
    tags[s].Stamp(head);
    const std::uint64_t after = FileTimeNow();
    const std::uint64_t time = head.time;  // copies: the packed head's fields lie unaligned
    const std::uint64_t tag = head.core_tag;
    // The clocks' distance is measured to within 100 ns; 100 ticks (10 us)
    // leave room for a measurement that preemption made less sharp.
    ASSERT_GE(time + 100, before) << i;
    ASSERT_LE(time, after + 100) << i;
    // Different remainders are what keeps tags of two sources apart. The source number must
    // therefore stay below AlertTags::kSources, which the ring count used as the third source has
    // to respect.
    EXPECT_EQ(tag % AlertTags::kSources, kSources[s]) << i;
    if (!given[s].empty()) {
      EXPECT_GT(tag, given[s].back()) << i;
    }
    given[s].push_back(tag);
    all.push_back(tag);
  }
  // Sorting brings equal tags together, so looking at neighbours is enough to find a repeat across
  // all sources.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a tag given twice";
}

// Stamps on threads that follow one another, each thread's first one (which
// measures its clocks' distance) and later ones: times on the wall clock,
// orders rising from thread to thread.
TEST(AlertTagsTest, StampsOfThreadsInTurnRiseAndLieOnTheWallClock) {
  // Written by one thread after another. The join between them orders the accesses, so it needs no
  // lock.
  std::uint64_t last_order = 0;
  for (int t = 0; t < 20; ++t) {
    std::thread stamper([&] {
      for (int i = 0; i < 50; ++i) {
        const std::uint64_t before = FileTimeNow();
        const TimeStamp now = TimeStampNow();
        const std::uint64_t after = FileTimeNow();
        EXPECT_GE(now.file_time + 100, before) << t << ":" << i;
        EXPECT_LE(now.file_time, after + 100) << t << ":" << i;
        // Equal orders are accepted, both within a thread and from one thread to the next; only a
        // step back fails.
        EXPECT_GE(now.order, last_order) << t << ":" << i;
        last_order = now.order;
      }
    });
    stamper.join();
  }
}

}  // namespace
}  // namespace kestrel::vexdrv::test
