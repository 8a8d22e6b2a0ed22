// The assistant queue on an in-process core with a test listener that
// answers the prompts: one prompt at a time, answers that settle several
// entries, connections that die while they wait, allocation failures and
// the bound of the queue.
#include <atomic>
#include <set>
#include <thread>

#include "coredriver/alert_record.h"
#include "pagesift/assistant_queue.h"
#include "pagesift/page_filters.h"
#include "pagesift/scb_flags.h"
#include "pagesift/tests/privacy_fixture.h"

namespace kestrel::pagesift::test {
namespace {

using vexdrv::RecordedAlert;

// The tests compare what was sent with this text byte for byte, so they build their requests here
// and call it again for the expected value.
std::string CookieRequest(const std::string& host, const std::string& cookie, const std::string& path = "/") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\nAccept: */*\r\n\r\n";
}

// Reads a zero-terminated text at a fixed offset of the alert data. The text must end inside the
// data, as nothing here bounds the read.
std::string Field(const RecordedAlert& alert, std::size_t offset) {
  return reinterpret_cast<const char*>(alert.data.data() + offset);
}

// Answers the prompts in the order the filter raised them.
class TestListener {
 public:
  explicit TestListener(CoreHarness& harness) : harness_(harness) {}

  // Prompts raised and not answered yet.
  std::size_t Waiting() const { return harness_.Alerts().size() - answered_; }
  // Returns a copy, so a prompt can still be examined after it was answered. Asking when none is
  // waiting throws, so tests check Waiting first.
  RecordedAlert Next() const { return harness_.Alerts().at(answered_); }
  // The count goes up before the answer is delivered. A prompt raised while the answer is being
  // handled is therefore already the next one.
  void Answer(std::uint32_t answer) { EXPECT_EQ(harness_.AnswerAlert(answered_++, answer), 0u); }
  // Counts answered prompts too, so it tells how many dialogs the user would have seen in all.
  std::size_t Raised() const { return harness_.Alerts().size(); }

 private:
  CoreHarness& harness_;
  // Doubles as the index of the next prompt. That works because alerts are answered strictly in
  // the order raised, and it counts every alert of the harness as a prompt.
  std::size_t answered_ = 0;
};

class AssistantQueueTest : public PrivacyTest {
 protected:
  // Only writes the settings. Each test calls Load itself, after adding its own.
  void SetUp() override {
    PrivacyTest::SetUp();
    Privacy(true);
    CookieAssistant(true);
  }
  void TearDown() override {
    // Every test must leave the queue empty, which is why some end with an answer whose effect
    // they do not check.
    EXPECT_EQ(QueuedEntries(), 0u) << "entries left waiting";
    PrivacyTest::TearDown();
  }
  // Built on first use, around the harness of that moment. A listener kept over a restart would
  // still count the answers given before it.
  TestListener& listener() {
    if (!listener_) listener_ = std::make_unique<TestListener>(harness());
    return *listener_;
  }
  // A fresh core for the next case of a table, with a new listener.
  void RestartWithNewListener() {
    Restart();
    listener_.reset();
  }
  // The same, asking about cookies, the settings loaded.
  void RestartAskingAboutCookies() {
    // The restart begins with fresh settings, so the two that SetUp wrote have to be written again
    // before loading.
    RestartWithNewListener();
    Privacy(true);
    CookieAssistant(true);
    Load();
  }
  std::unique_ptr<TestListener> listener_;
};

TEST_F(AssistantQueueTest, CookiePromptAnsweredPermitThenBlock) {
  Load();
  const auto id = Open();
  const std::string request = CookieRequest("www.shop.test", "cart=17; lang=de");

  // Pending means that the filter keeps the request. It must not reach the network until the
  // answer comes.
  EXPECT_EQ(harness().Send(id, request), coredriver::kPending);
  EXPECT_TRUE(harness().SentToNetwork(id).empty());
  ASSERT_EQ(listener().Waiting(), 1u);
  const RecordedAlert prompt = listener().Next();
  EXPECT_EQ(prompt.sender_type, 0x8501u);
  EXPECT_EQ(prompt.kind, coredriver::kAlertKindCustom);
  EXPECT_EQ(prompt.alert_code, 10010u);
  // Joining the three fields with OR checks in one step that each of them is zero.
  EXPECT_EQ(prompt.zero_1 | prompt.zero_2 | prompt.number, 0u);
  EXPECT_NE(prompt.requester, nullptr);
  // The cookie prompt has a fixed layout: the cookie at 4, the site at 132, the full host at 196
  // and the end at 260, so the texts have 128, 64 and 64 bytes of room.
  ASSERT_EQ(prompt.data.size(), 260u);
  EXPECT_EQ(Field(prompt, 4), "cart=17; lang=de");
  // The site is the host without its first label, so that one rule can cover all hosts of the
  // shop.
  EXPECT_EQ(Field(prompt, 132), "shop.test");
  EXPECT_EQ(Field(prompt, 196), "www.shop.test");

  listener().Answer(1);
  ASSERT_EQ(harness().SentToNetwork(id).size(), 1u);
  EXPECT_EQ(harness().SentToNetwork(id)[0], request);
  EXPECT_EQ(Counters().CookiesPermitted, 1u);

  // An answer holds for what was waiting, not for later requests: the same cookie on the same
  // connection is asked about again.
  EXPECT_EQ(harness().Send(id, request), coredriver::kPending);
  ASSERT_EQ(listener().Waiting(), 1u);
  listener().Answer(0);
  const auto sent = harness().SentToNetwork(id);
  ASSERT_EQ(sent.size(), 2u);
  // Blocking rewrites the header in place. Its name becomes Wookie, which a server ignores, the
  // value is overwritten, and the request keeps its length.
  EXPECT_EQ(sent[1].size(), request.size());
  EXPECT_NE(sent[1].find("\r\nWookie: "), std::string::npos) << sent[1];
  EXPECT_EQ(sent[1].find("cart=17"), std::string::npos) << sent[1];
  EXPECT_EQ(Counters().CookiesBlocked, 1u);
  // The event of the permitted request was logged first, so it stands at index 0 even though a
  // block followed.
  EXPECT_EQ(HeaderEvent(false, "Допущен Cookie: cart=17; lang=de отпр.на http://www.shop.test/"),
            EventTexts().at(0));
  EXPECT_EQ(listener().Waiting(), 0u);
}

// Only 1 permits. The answers 0, 2 and the largest value must all change the request and be
// counted as blocked.
TEST_F(AssistantQueueTest, AnswersOtherThanOneBlock) {
  Load();
  const auto id = Open();
  const std::string request = CookieRequest("a.test", "k=v");
  for (const std::uint32_t answer : {0u, 2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(answer);
    const std::size_t before = harness().SentToNetwork(id).size();
    ASSERT_EQ(harness().Send(id, request), coredriver::kPending);
    listener().Answer(answer);
    const auto sent = harness().SentToNetwork(id);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_NE(sent.back(), request);
  }
  EXPECT_EQ(Counters().CookiesBlocked, 3u);
}

// The header name is matched in its exact case, so a lower-case "cookie" raises no prompt and the
// request goes out as it is.
TEST_F(AssistantQueueTest, RequestWithoutCookieGoesAtOnce) {
  Load();
  const auto id = Open();
  const std::string request = "GET / HTTP/1.1\r\nHost: a.test\r\ncookie: lower\r\n\r\n";
  EXPECT_EQ(harness().Send(id, request), coredriver::kSendAsIs);
  EXPECT_EQ(harness().SentToNetwork(id), std::vector<std::string>{request});
  EXPECT_EQ(listener().Raised(), 0u);
}

TEST_F(AssistantQueueTest, OnePromptAtATimeInArrivalOrder) {
  Load();
  const std::vector<std::string> hosts = {"one.test", "two.test", "three.test"};
  std::vector<CoreHarness::ConnectionId> ids;
  // All three requests are queued before the first answer, so two of them have to wait behind the
  // prompt that is out.
  for (const auto& host : hosts) {
    ids.push_back(Open());
    ASSERT_EQ(harness().Send(ids.back(), CookieRequest(host, "c=" + host)), coredriver::kPending);
  }
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(hosts[i]);
    ASSERT_EQ(listener().Waiting(), 1u) << "exactly one prompt out";
    EXPECT_EQ(Field(listener().Next(), 196), hosts[i]);
    listener().Answer(1);
    EXPECT_EQ(harness().SentToNetwork(ids[i]).size(), 1u);
    // An answer for one connection must not let go of those queued behind it.
    for (std::size_t later = i + 1; later < hosts.size(); ++later)
      EXPECT_TRUE(harness().SentToNetwork(ids[later]).empty());
  }
  EXPECT_EQ(listener().Raised(), hosts.size());
}

// Every request of the answered connection is settled by its answer.
TEST_F(AssistantQueueTest, OneAnswerSettlesEveryRequestOfTheConnection) {
  Load();
  const auto id = Open();
  const auto other = Open();
  ASSERT_EQ(harness().Send(id, CookieRequest("a.test", "n=1", "/1")), coredriver::kPending);
  // The other connection is queued between the two requests of the first. Settling must step over
  // its entry and still find the one behind it.
  ASSERT_EQ(harness().Send(other, CookieRequest("b.test", "n=9")), coredriver::kPending);
  ASSERT_EQ(harness().Send(id, CookieRequest("a.test", "n=2", "/2")), coredriver::kPending);
  listener().Answer(1);
  // The requests go out in the order in which they were made.
  EXPECT_EQ(harness().SentToNetwork(id),
            (std::vector<std::string>{CookieRequest("a.test", "n=1", "/1"), CookieRequest("a.test", "n=2", "/2")}));
  EXPECT_TRUE(harness().SentToNetwork(other).empty());
  ASSERT_EQ(listener().Waiting(), 1u);
  EXPECT_EQ(Field(listener().Next(), 196), "b.test");
  listener().Answer(1);
  // Two dialogs served three requests.
  EXPECT_EQ(listener().Raised(), 2u);
}

// The user chose "always" for the site: the control panel wrote the site
// before answering, and the other waiting requests of that site go with
// the one answer.
TEST_F(AssistantQueueTest, SiteRuleWrittenBeforeTheAnswerSettlesTheSite) {
  struct Case {
    const char* name;
    // Here 2 permits the cookies of the site and 1 blocks them. The answer of each row agrees with
    // its rule.
    std::uint32_t cookie_action;  // of the site
    std::uint32_t answer;
    bool permitted;
  };
  const Case cases[] = {{"always permit", 2, 1, true}, {"always block", 1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartAskingAboutCookies();
    const auto first = Open();
    const auto second = Open();
    const auto elsewhere = Open();
    const std::string shop_1 = CookieRequest("www.shop.test", "s=1");
    const std::string shop_2 = CookieRequest("img.shop.test", "s=2");
    ASSERT_EQ(harness().Send(first, shop_1), coredriver::kPending);
    // Stands between the two shop requests in the queue, so the rule has to be applied past an
    // entry that it does not cover.
    ASSERT_EQ(harness().Send(elsewhere, CookieRequest("news.test", "n=1")), coredriver::kPending);
    ASSERT_EQ(harness().Send(second, shop_2), coredriver::kPending);

    // The rule must be written and reloaded before the answer arrives, as the waiting entries are
    // settled while that answer is handled. Written later, it would come too late for the second
    // shop request.
    SiteValue("shop.test", "CookieAction", c.cookie_action);
    ReloadAll();
    listener().Answer(c.answer);

    for (const auto& [id, request] : {std::pair{first, shop_1}, std::pair{second, shop_2}}) {
      const auto sent = harness().SentToNetwork(id);
      ASSERT_EQ(sent.size(), 1u);
      // A permitted request is sent byte for byte, a blocked one is altered, so equality alone
      // tells which happened.
      EXPECT_EQ(sent[0] == request, c.permitted) << sent[0];
    }
    // The request settled by the rule is counted just like the one that was asked about.
    EXPECT_EQ(c.permitted ? Counters().CookiesPermitted : Counters().CookiesBlocked, 2u);
    EXPECT_TRUE(harness().SentToNetwork(elsewhere).empty());
    ASSERT_EQ(listener().Waiting(), 1u) << "only the other site is still asked about";
    EXPECT_EQ(Field(listener().Next(), 196), "news.test");
    listener().Answer(1);
    EXPECT_EQ(listener().Raised(), 2u);
  }
}

TEST_F(AssistantQueueTest, DeadConnectionsReleaseTheirRequestsUnchanged) {
  struct Case {
    const char* name;
    bool prompted_one_dies;  // else the one queued behind it
    // The hosts asked about, in order. The front host is listed even when its connection dies,
    // because its prompt was already out. A queued one that dies is never shown.
    std::vector<std::string> prompted;
  };
  const Case cases[] = {
      {"the prompted connection closes", true, {"front.test", "back.test", "last.test"}},
      {"a queued connection closes", false, {"front.test", "last.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartAskingAboutCookies();
    const auto front = Open();
    const auto back = Open();
    const auto last = Open();
    const std::string front_request = CookieRequest("front.test", "f=1");
    const std::string back_request = CookieRequest("back.test", "b=1");
    ASSERT_EQ(harness().Send(front, front_request), coredriver::kPending);
    ASSERT_EQ(harness().Send(back, back_request), coredriver::kPending);
    ASSERT_EQ(harness().Send(last, CookieRequest("last.test", "l=1")), coredriver::kPending);
    const auto dying = c.prompted_one_dies ? front : back;
    // Closing lets the held request go undecided and unchanged, which the checks below confirm
    // after all answers are in.
    harness().Close(dying);

    // Block answers throughout: none may reach a dead connection's request.
    std::vector<std::string> prompted;
    // Each answer brings out the next prompt, so the loop ends once the queue has run dry.
    while (listener().Waiting() == 1) {
      prompted.push_back(Field(listener().Next(), 196));
      listener().Answer(0);
    }
    EXPECT_EQ(prompted, c.prompted) << "a dead connection is never asked about";
    EXPECT_EQ(harness().SentToNetwork(dying),
              std::vector<std::string>{c.prompted_one_dies ? front_request : back_request});
    // Three requests were queued and one was released undecided, which leaves two for the blocking
    // answers.
    EXPECT_EQ(Counters().CookiesBlocked, 2u);
    EXPECT_EQ(harness().HeldSends(dying), 0u);
  }
}

TEST_F(AssistantQueueTest, AllocationFailureSendsTheRequestUnchanged) {
  Load();
  const auto id = Open();
  const std::string request = CookieRequest("a.test", "k=v");
  // The connection is already open, so the failure hits the queueing of the request. Without an
  // entry there is nothing to answer later, so the request must go out at once instead of being
  // held for good.
  kern::FailAllAllocations();
  EXPECT_EQ(harness().Send(id, request), coredriver::kSendAsIs);
  kern::ClearAllocationFaults();
  EXPECT_EQ(harness().SentToNetwork(id), std::vector<std::string>{request});
  EXPECT_EQ(listener().Raised(), 0u);
  EXPECT_EQ(EventTexts(), std::vector<EventText>{ErrorEvent("HTTP CookieAssistant queue allocation failed")});
  // The queue works again once memory is back.
  EXPECT_EQ(harness().Send(id, request), coredriver::kPending);
  listener().Answer(1);
}

TEST_F(AssistantQueueTest, QueueIsBounded) {
  Load();
  const auto id = Open();
  std::vector<std::string> requests;
  // Fills the queue to its limit from one connection. The entry whose prompt is out counts toward
  // the limit as well.
  for (std::size_t i = 0; i < kAssistantQueueLimit; ++i) {
    requests.push_back(CookieRequest("a.test", "n=" + std::to_string(i)));
    ASSERT_EQ(harness().Send(id, requests.back()), coredriver::kPending) << i;
  }
  const std::string past = CookieRequest("a.test", "past");
  // The request past the limit is treated like a failed allocation: it is sent unchanged, ahead of
  // all those still held, and logged with the same error text.
  EXPECT_EQ(harness().Send(id, past), coredriver::kSendAsIs);
  EXPECT_EQ(harness().SentToNetwork(id), std::vector<std::string>{past});
  EXPECT_EQ(EventTexts(), std::vector<EventText>{ErrorEvent("HTTP CookieAssistant queue allocation failed")});
  listener().Answer(1);
  // One answer settles the whole connection, so all held requests join the one that went before
  // them.
  EXPECT_EQ(harness().SentToNetwork(id).size(), kAssistantQueueLimit + 1);
  EXPECT_EQ(listener().Raised(), 1u);
}

// Only the answer to the prompt that is out counts.
TEST_F(AssistantQueueTest, StrayAnswersAreIgnored) {
  Load();
  const auto id = Open();
  ASSERT_EQ(harness().Send(id, CookieRequest("a.test", "k=v")), coredriver::kPending);
  // The prompt carries the connection it was raised for, and an answer is matched against that
  // connection and the type of prompt.
  auto* requester = static_cast<HttpScb*>(listener().Next().requester);
  HttpScb stranger{};
  // These two calls go around the listener, so its count of answered prompts stays as it was and
  // the real answer can still follow.
  AnswerCookie(1, &stranger);
  AnswerContent(1, requester);  // right connection, wrong prompt
  EXPECT_TRUE(harness().SentToNetwork(id).empty());
  // The entry stays in the queue while its prompt is out and leaves it only when settled.
  EXPECT_EQ(QueuedEntries(), 1u);
  listener().Answer(1);
  EXPECT_EQ(harness().SentToNetwork(id).size(), 1u);
}

// Connections on their own threads queue requests and close while the
// answers settle them: every request goes out once and unchanged (permitted
// or released undecided), and nothing is left queued.
TEST_F(AssistantQueueTest, ConnectionsQueueAndCloseWhileAnswersArrive) {
  constexpr int kThreads = 6;
  constexpr int kRequests = 15;
  Load();
  std::vector<CoreHarness::ConnectionId> ids;
  for (int t = 0; t < kThreads; ++t) ids.push_back(Open());
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds because the threads are joined before those variables go
    // away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i)
        harness().Send(ids[t], CookieRequest("h" + std::to_string(t) + ".test", "n=" + std::to_string(i)));
      harness().Close(ids[t]);
      // Counted down only after Close, so zero means that no thread will queue or close anything
      // more.
      --running;
    });
  }
  // The running count is read first. Once it is zero no new request can come, so finding no prompt
  // after that really is the end. Checked the other way round, a prompt raised between the two
  // reads could be missed.
  while (running > 0 || listener().Waiting() > 0) {
    if (listener().Waiting() > 0)
      listener().Answer(1);
    else
      std::this_thread::yield();
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    const auto sent = harness().SentToNetwork(ids[t]);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kRequests));
    // Fifteen requests sent and fifteen different texts found among them means that each went out
    // exactly once. A changed request would be missing here.
    std::set<std::string> unique(sent.begin(), sent.end());
    for (int i = 0; i < kRequests; ++i)
      EXPECT_EQ(unique.count(CookieRequest("h" + std::to_string(t) + ".test", "n=" + std::to_string(i))), 1u);
    EXPECT_EQ(harness().HeldSends(ids[t]), 0u);
  }
  // Every answer was a permit and closing releases requests unchanged, so nothing may count as
  // blocked.
  EXPECT_EQ(Counters().CookiesBlocked, 0u);
}

// The whole module: the real recognizer and active-content filter hold a
// page's SCRIPT for the user, and the answer releases it or blanks it.
TEST_F(AssistantQueueTest, PageScriptWaitsForTheUser) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><p>before</p>";
  const std::string script = "<SCRIPT>document.write('x');</SCRIPT>";
  const std::string tail = "<p>after</p></html>";
  struct Case {
    const char* name;
    std::uint32_t answer;
    bool removed;
  };
  const Case cases[] = {{"permitted", 1, false}, {"removed", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartWithNewListener();
    // Installs the real page filters, where the tests further down put their own function in their
    // place.
    UsePageFilters(Hooks());
    SetNumber("HTTPConfig", "FilterExecutable", 1);
    Load();
    harness().SetHostName("10.0.0.9", "www.page.test");
    const auto id = Open(80, "10.0.0.9");
    const auto other = Open(80, "10.0.0.10");
    // The first block ends exactly before the script and the next two, of 5 and 9 bytes, cut
    // through it. The element thus has to be recognized across blocks while the text before it is
    // already released.
    harness().Receive(id, head + script + tail, {head.size(), 5, 9});
    ASSERT_EQ(listener().Waiting(), 1u);
    EXPECT_EQ(listener().Next().alert_code, 10012u);
    EXPECT_EQ(Field(listener().Next(), 8), "Script");
    EXPECT_EQ(Field(listener().Next(), 200), "www.page.test");
    EXPECT_EQ(harness().Released(id), head) << "the page stops at the script";
    harness().Receive(other, head + tail);
    EXPECT_EQ(harness().Released(other), head + tail) << "other connections go on";

    // Taken just before the answer, so that only the events it causes are searched for removals.
    const std::size_t first_event = EventCount();
    listener().Answer(c.answer);
    // A removed script leaves as many spaces as it had bytes, so the rest of the page keeps its
    // place.
    EXPECT_EQ(harness().Released(id), head + (c.removed ? std::string(script.size(), ' ') : script) + tail);
    std::size_t removals = 0;
    for (const EventText& e : EventTexts(first_event)) removals += e.message_id == 1055;
    EXPECT_EQ(removals, c.removed ? 1u : 0u);
    // Blocks held back during the wait must all have been given back.
    EXPECT_EQ(harness().LentBlocks(id), 0u);
  }
}

// ---- Active content --------------------------------------------------------

// Stands in for the active-content filter: holds a reply from its first
// block, queues the element (of the kind below) once its end tag has
// arrived, and
// carries out the deferred blank-out and pop-up scan that an answer asks for.
constexpr std::string_view kEndTag = "</SCRIPT>";

struct ContentRig {
  std::uint32_t kind = kEntryScript;
  // Connections that were already asked about. It keeps an element from being queued again when
  // the function runs once more after the answer.
  std::set<HttpScb*> asked;
  std::set<HttpScb*> scanned;
  std::vector<std::pair<HttpScb*, std::uint32_t>> reported;
  // Counts refused attempts to queue, so a test can tell a failed one from one that was never
  // made.
  int queue_failures = 0;
};

// The hooks are plain functions without access to the fixture, so they share their state through
// this one object.
ContentRig& Rig() {
  static ContentRig rig;
  return rig;
}

// Returns the block from which data is to be held, or null to let everything go. It runs again
// after an answer, so the work that the answer left behind in the flags is done first, before any
// block can be released.
coredriver::PacketRecord* AskAtElement(HttpScb* scb) {
  ContentRig& rig = Rig();
  if (ReadFlags(scb) & kFlagBlankHeld) {
    // The rig holds from the first block on, so everything queued belongs to the element and can
    // be blanked. Each block keeps its length.
    for (auto* b = scb->queue_head; b; b = b->link) std::memset(b->data, ' ', b->length);
    ClearFlags(scb, kFlagBlankHeld);
  }
  if (ReadFlags(scb) & kFlagScanPopups) {
    rig.scanned.insert(scb);
    ClearFlags(scb, kFlagScanPopups);
  }
  // The user has not decided yet, so the hold stays where it is while more data arrives.
  if (ReadFlags(scb) & kFlagSuspended) return scb->hold_point;
  // Reached with a connection in the set only after its answer, or after a failed attempt to
  // queue. Null then releases what was held.
  if (rig.asked.count(scb) || !scb->queue_head) return nullptr;
  const coredriver::PacketRecord* tail = scb->queue_tail;
  const std::string_view last(reinterpret_cast<const char*>(tail->data), tail->length);
  // Looks at the last block alone, so the end tag must arrive in one piece. Until it does,
  // everything is held from the start.
  if (!last.ends_with(kEndTag)) return scb->queue_head;
  // Noted before the attempt, so a failure is not tried again on the next call and the element
  // goes out.
  rig.asked.insert(scb);
  if (QueueContent(scb, rig.kind)) return scb->queue_head;
  ++rig.queue_failures;
  return nullptr;
}

void RecordRemoval(HttpScb* scb, std::uint32_t kind) { Rig().reported.emplace_back(scb, kind); }

class ContentQueueTest : public AssistantQueueTest {
 protected:
  void SetUp() override {
    AssistantQueueTest::SetUp();
    // The rig outlives the single test, so what an earlier one left in it has to be cleared here.
    Rig() = {};
    ContentHooks().report_removed = RecordRemoval;
  }
  void TearDown() override {
    // Takes the recorder out again, so that later tests do not report into this rig.
    ContentHooks() = {};
    AssistantQueueTest::TearDown();
  }
  // A test that restarts the core calls this again afterwards, so that its fresh core gets the
  // hook before the settings are loaded.
  void LoadWithRig() {
    Hooks().recognize = AskAtElement;
    Load();
  }
  // A connection to a named host that received an element in two blocks.
  CoreHarness::ConnectionId PageWithElement(const std::string& address, const std::string& host) {
    harness().SetHostName(address, host);
    const auto id = Open(80, address);
    // The first block holds "<SCRIPT>va" and the second the remaining 17 bytes with the whole end
    // tag, as the rig needs it.
    harness().Receive(id, kElement, {10});
    return id;
  }
  const std::string kElement = "<SCRIPT>var a = 1;</SCRIPT>";
};

TEST_F(ContentQueueTest, AnswerPermitsOrRemovesTheHeldElement) {
  struct Case {
    const char* name;
    std::uint32_t kind;
    std::uint32_t answer;
    bool removed;
    bool scanned;
    // The number that the prompt carries for the kind of element: 0 for a script, 1 for an applet,
    // 2 for an object.
    std::uint32_t code;
    const char* content_name;
  };
  const Case cases[] = {
      {"script permitted is scanned for pop-ups", kEntryScript, 1, false, true, 0, "Script"},
      {"script removed", kEntryScript, 0, true, false, 0, "Script"},
      {"applet permitted", kEntryApplet, 1, false, false, 1, "Applet"},
      {"object removed on any other answer", kEntryObject, 3, true, false, 2, "Object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartWithNewListener();
    // The sets hold plain addresses. A connection of this row could get the address of an earlier
    // one and would then be taken as already asked about.
    Rig() = {};
    Rig().kind = c.kind;
    LoadWithRig();
    const auto id = PageWithElement("10.0.0.5", "www.games.example.com");
    EXPECT_EQ(harness().Released(id), "") << "held while the user decides";
    ASSERT_EQ(listener().Waiting(), 1u);
    const RecordedAlert prompt = listener().Next();
    EXPECT_EQ(prompt.alert_code, 10012u);
    // The layout is that of the cookie prompt moved on by 4 bytes for the code: code at 4, name at
    // 8, site at 136, host at 200.
    ASSERT_EQ(prompt.data.size(), 264u);
    std::uint32_t code = 0;
    // Copied out byte by byte because the data is a byte buffer with no promise of alignment.
    std::memcpy(&code, prompt.data.data() + 4, 4);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Field(prompt, 8), c.content_name);
    // Two labels are taken off here, so the site is the last two labels of the host and not just
    // the host without its first.
    EXPECT_EQ(Field(prompt, 136), "example.com");
    EXPECT_EQ(Field(prompt, 200), "www.games.example.com");
    auto* scb = static_cast<HttpScb*>(prompt.requester);
    EXPECT_TRUE(ReadFlags(scb) & kFlagSuspended);

    listener().Answer(c.answer);
    EXPECT_EQ(harness().Released(id), c.removed ? std::string(kElement.size(), ' ') : kElement);
    // Only a permitted script is scanned for pop-ups. A removed one has nothing left to scan, and
    // the other kinds are not scanned at all.
    EXPECT_EQ(Rig().scanned.count(scb), c.scanned ? 1u : 0u);
    const std::vector<std::pair<HttpScb*, std::uint32_t>> reports =
        c.removed ? decltype(reports){{scb, c.kind}} : decltype(reports){};
    EXPECT_EQ(Rig().reported, reports);
    // The flags must be cleared again, or a later block of the connection would be held or
    // blanked.
    EXPECT_EQ(ReadFlags(scb) & (kFlagSuspended | kFlagScriptHeld | kFlagBlankHeld | kFlagScanPopups), 0u);
    EXPECT_EQ(harness().LentBlocks(id), 0u);
    harness().Close(id);
  }
}

// Two pages of one site hold a SCRIPT; the user answers the first by always
// removing scripts of the site: the second goes at once, one dialog in all.
TEST_F(ContentQueueTest, SiteRuleSettlesTheOtherPagesOfTheSite) {
  SetNumber("HTTPConfig", "FilterExecutable", 1);
  LoadWithRig();
  // Three pages wait at once, but only the first has its prompt out.
  const auto first = PageWithElement("10.0.0.5", "www.games.test");
  const auto second = PageWithElement("10.0.0.6", "ads.games.test");
  const auto other = PageWithElement("10.0.0.7", "news.test");
  ASSERT_EQ(listener().Waiting(), 1u);
  // The rule is in force before the answer, so the second host of the same site is settled with it
  // although it was never asked about.
  SiteValue("games.test", "TagScript", 1);
  ReloadAll();
  listener().Answer(0);
  const std::string blank(kElement.size(), ' ');
  EXPECT_EQ(harness().Released(first), blank);
  EXPECT_EQ(harness().Released(second), blank);
  EXPECT_EQ(harness().Released(other), "");
  // Both blanked scripts are reported, the one that was asked about and the one settled by the
  // rule.
  EXPECT_EQ(Rig().reported.size(), 2u);
  ASSERT_EQ(listener().Waiting(), 1u);
  EXPECT_EQ(Field(listener().Next(), 200), "news.test");
  listener().Answer(1);
  EXPECT_EQ(harness().Released(other), kElement);
  EXPECT_EQ(listener().Raised(), 2u);
}

TEST_F(ContentQueueTest, ConnectionClosedWhileItsElementWaits) {
  LoadWithRig();
  const auto dying = PageWithElement("10.0.0.5", "a.test");
  const auto next = PageWithElement("10.0.0.6", "b.test");
  harness().Close(dying);
  // The held blocks come back when the connection closes, without waiting for the answer to its
  // prompt.
  EXPECT_EQ(harness().LentBlocks(dying), 0u);
  // The prompt of the closed connection is still out. Answering it changes nothing on that
  // connection, but lets the queue move on to the next one.
  listener().Answer(0);
  EXPECT_TRUE(Rig().reported.empty()) << "nothing is reported for a dead connection";
  ASSERT_EQ(listener().Waiting(), 1u);
  EXPECT_EQ(Field(listener().Next(), 200), "b.test");
  listener().Answer(1);
  EXPECT_EQ(harness().Released(next), kElement);
}

TEST_F(ContentQueueTest, AllocationFailureReleasesTheElementUnchanged) {
  LoadWithRig();
  harness().SetHostName("10.0.0.5", "a.test");
  const auto id = Open(80, "10.0.0.5");
  // The first part arrives while memory is available. The failure is saved for the second block,
  // which holds the end tag and so starts the queueing.
  harness().Receive(id, kElement.substr(0, 10));
  kern::FailAllAllocations();
  harness().Receive(id, kElement.substr(10));
  kern::ClearAllocationFaults();
  EXPECT_EQ(Rig().queue_failures, 1);
  // An element that cannot be queued is let through as it is, since no answer would ever release
  // it.
  EXPECT_EQ(harness().Released(id), kElement);
  EXPECT_EQ(listener().Raised(), 0u);
  EXPECT_EQ(EventTexts(), std::vector<EventText>{ErrorEvent("HTTP AppletAssistant queue allocation failed")});
}

}  // namespace
}  // namespace kestrel::pagesift::test
