// The element re-scan against the recognizer's own states 35 to 45 walked
// one byte at a time by the rules of the main walk, with the actions that
// the table names done here: the same URL reports in the same order, the
// same flags, wherever the blocks split and whatever surrounds the element.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "coredriver/core_service_table.h"
#include "pagesift/assistant_queue.h"
#include "pagesift/char_tables.h"
#include "pagesift/driver_state.h"
#include "pagesift/element_rescan.h"
#include "pagesift/filter_hooks.h"
#include "pagesift/http_actions.h"
#include "pagesift/page_filters.h"
#include "pagesift/parser_states.h"
#include "pagesift/scb_cursor.h"

namespace kestrel::pagesift {
namespace {

struct Report {
  std::uint32_t sender;
  std::uint32_t kind;
  std::uint32_t code;
  std::uint32_t number;
  void* requester;
  std::string data;
};

std::vector<Report>* recorded = nullptr;

std::uint32_t RecordAlert(std::uint32_t sender, std::uint32_t kind, std::uint32_t code, std::uint32_t, std::uint32_t,
                          std::uint32_t number, void* requester, std::uint32_t length, const void* data) {
  recorded->push_back({sender, kind, code, number, requester, std::string(static_cast<const char*>(data), length)});
  return 0;
}

// The page filters' actions through wrappers: states with these are not
// the filters' own, and the re-scan calls them with its copy of the
// connection as the main walk would.
void WrappedSrc(HttpScb* scb) { SrcAttr(scb); }
void WrappedHref(HttpScb* scb) { HrefAttr(scb); }
void WrappedMark(HttpScb* scb) { MarkStart(scb); }
void WrappedEnd(HttpScb* scb) { UrlValueEnd(scb); }

struct Outcome {
  std::vector<std::string> data;  // each report's data: host, zero, value, zero
  std::uint32_t flags;
};

// The reference: the table's states from 35 on, one byte at a time, as the
// main walk goes (a text not matched before the element ends ends the walk).
Outcome Reference(const ParserNode* states, std::string_view element, std::string_view host, std::uint32_t flags) {
  const ParserNode* state = &states[35];
  const char* match = state->text;
  std::size_t mark = 0, scan = 0, work = 0;
  std::uint32_t walked = flags;
  Outcome out;
  while (mark < element.size()) {
    if (*match) {
      if (scan >= element.size()) break;
      if (ByteMatches(static_cast<std::uint8_t>(element[scan]), *match)) {
        ++scan;
        ++match;
      } else {
        if (state->kind & (kKindSearch | kKindAdvance)) ++mark;
        state = state->mismatch_state;
        match = state->text;
        scan = mark;
        continue;
      }
    }
    if (*match) continue;
    const ParserAction action = state->action;
    if (action == SrcAttr || action == WrappedSrc) {
      walked |= kFlagReadingSrc;
    } else if (action == HrefAttr || action == WrappedHref) {
      walked &= ~kFlagReadingSrc;
    } else if (action == MarkStart || action == WrappedMark) {
      work = mark;
      walked &= ~(kFlagNameSeen | kFlagHrefSeen);
    } else if (action == UrlValueEnd || action == WrappedEnd) {
      walked = (walked & kFlagReadingSrc) ? walked | kFlagSrcLast : walked & ~kFlagSrcLast;
      std::string value;
      for (std::size_t i = work; i < mark && value.size() < kUrlReportLimit; ++i)
        if (element[i] != '"' && element[i] != ' ') value += element[i];
      if (!value.empty()) out.data.push_back(std::string(host) + '\0' + value + '\0');
    } else if (action) {
      ADD_FAILURE() << "state " << (state - states) << " has an action the re-scan does not know";
    }
    mark = scan;
    state = state->match_state;
    match = state->text;
  }
  out.flags = flags | walked;
  return out;
}

// Where the blocks end: sizes from the start of the data, the rest in one.
using Plan = std::vector<std::size_t>;

class ElementRescanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = Driver().services;
    services_.raise_alert = RecordAlert;
    Driver().services = &services_;
    recorded = &reports_;
    FilterHooks hooks;
    UsePageFilters(hooks);
    scb_.states = states_.data();
    BuildStates(&scb_);
    SetUrl("http://news.test/index.html");
  }
  void TearDown() override {
    Driver().services = previous_;
    recorded = nullptr;
    PageActions() = {};
    ContentHooks() = {};
  }

  void SetUrl(const std::string& url) {
    std::memset(scb_.url, 0, sizeof(scb_.url));
    std::memcpy(scb_.url, url.data(), std::min(url.size(), sizeof(scb_.url) - 1));
  }

  // The element between lead and trail, the whole cut into blocks by the
  // plan; the cursors at a block's end stay there when unsettled is true.
  // Checks what every report carries and returns the data and the flags.
  Outcome Rescan(const std::string& lead, const std::string& element, const std::string& trail, const Plan& plan,
                 std::uint32_t flags, bool unsettled = false) {
    text_ = lead + element + trail;
    blocks_.clear();
    std::size_t at = 0;
    for (std::size_t size : plan) {
      if (at >= text_.size()) break;
      size = std::min(size, text_.size() - at);
      blocks_.push_back({nullptr, 0, static_cast<std::uint32_t>(size),
                         reinterpret_cast<std::uint8_t*>(text_.data() + at), 0, nullptr, 0, 0});
      at += size;
    }
    if (at < text_.size() || blocks_.empty())
      blocks_.push_back({nullptr, 0, static_cast<std::uint32_t>(text_.size() - at),
                         reinterpret_cast<std::uint8_t*>(text_.data() + at), 0, nullptr, 0, 0});
    for (std::size_t i = 0; i + 1 < blocks_.size(); ++i) blocks_[i].link = &blocks_[i + 1];
    scb_.work = Place(lead.size(), unsettled);
    scb_.scan = Place(lead.size() + element.size(), unsettled);
    scb_.flags = flags;
    reports_.clear();
    RescanElement(&scb_);
    Outcome out{{}, scb_.flags};
    for (const Report& r : reports_) {
      EXPECT_EQ(r.sender, 0x8501u);
      EXPECT_EQ(r.kind, 4u);
      EXPECT_EQ(r.code, kAlertElementUrl);
      EXPECT_NE(r.requester, nullptr);
      EXPECT_EQ(r.number, reports_.front().number) << "one number for all reports of one re-scan";
      out.data.push_back(r.data);
    }
    return out;
  }

  const ParserNode* states() const { return states_.data(); }
  // The states' actions from 35 on, the page filters' own or their wrappers.
  void UseWrappers(bool wrapped) {
    const std::pair<ParserAction, ParserAction> pairs[] = {
        {SrcAttr, WrappedSrc}, {HrefAttr, WrappedHref}, {MarkStart, WrappedMark}, {UrlValueEnd, WrappedEnd}};
    for (std::size_t i = 35; i <= 45; ++i)
      for (const auto& [own, wrapper] : pairs)
        if (states_[i].action == own || states_[i].action == wrapper) states_[i].action = wrapped ? wrapper : own;
  }
  // The connection's record, for a thread of its own.
  HttpScb ScbCopy() const { return scb_; }
  void SendAlertsTo(decltype(coredriver::CoreServiceTable::raise_alert) raise) { services_.raise_alert = raise; }

 private:
  ScbCursor Place(std::size_t offset, bool unsettled) {
    for (auto& block : blocks_) {
      const std::size_t start = static_cast<std::size_t>(reinterpret_cast<char*>(block.data) - text_.data());
      const bool at_end = offset == start + block.length;
      if (offset < start + block.length || (at_end && (unsettled || !block.link)))
        return {&block, block.data + (offset - start), static_cast<std::uint32_t>(start + block.length - offset)};
    }
    return {};
  }

  coredriver::CoreServiceTable services_{};
  const coredriver::CoreServiceTable* previous_ = nullptr;
  std::vector<Report> reports_;
  std::array<ParserNode, kParserStateCount> states_{};
  HttpScb scb_{};
  std::string text_;
  std::vector<coredriver::PacketRecord> blocks_;
};

std::string Data(const std::string& host, const std::string& value) { return host + '\0' + value + '\0'; }

struct ElementCase {
  const char* name;
  std::string element;
  std::vector<std::string> values;  // reported, in order
  bool src_last;                    // flag 0x80 at the end
};

void PrintTo(const ElementCase& c, std::ostream* os) { *os << c.name; }

const std::string kLongValue = [] {
  std::string value;
  for (int i = 0; value.size() < 450; ++i) value += "/seg" + std::to_string(i) + (i % 7 ? "" : " ");
  return value;
}();

std::string Kept(const std::string& value) {
  std::string kept;
  for (char c : value)
    if (c != '"' && c != ' ' && kept.size() < kUrlReportLimit) kept += c;
  return kept;
}

const ElementCase kElements[] = {
    {"Quoted", "<img src=\"/a.gif\" alt=\"x\">", {"/a.gif"}, true},
    {"Unquoted", "<img border=0 src=/b.gif>", {"/b.gif"}, true},
    {"UnquotedEndsAtSpace", "<img src=/c.gif width=1>", {"/c.gif"}, true},
    {"BlanksAroundEquals", "<img src \t= \t \"/d.gif\">", {"/d.gif"}, true},
    {"CapitalsAndMixed", "<A HREF=\"/e\"><IMG SrC=\"/f.gif\"></A>", {"/e", "/f.gif"}, true},
    {"HrefLast", "<a href=\"/g\"><img src=/h.gif></a><a href=/i>", {"/g", "/h.gif", "/i"}, false},
    {"LongValueCut", "<img src=\"" + kLongValue + "\">", {Kept(kLongValue)}, true},
    {"LongBareValueCut", "<img src=" + std::string(420, 'v') + ">", {std::string(399, 'v')}, true},
    {"QuotedValueCutByElementEnd", "<img src=\"/j.gif", {}, false},
    {"BareValueCutByElementEnd", "<a href=/k", {}, false},
    {"EqualsAtEnd", "<img src=", {}, false},
    {"NameCutAtEnd", "<img alt=x sr", {}, false},
    {"EmptyValue", "<img src=\"\">", {}, true},
    {"BareEmptyAtClose", "<img src=>", {}, true},
    {"EqualsFarAhead", "<a href title=\"t\">x</a>", {"t"}, false},
    {"QuoteEndsAtClose", "<img src=\"/l.gif>rest\">", {"/l.gif"}, true},
    {"SpacesInsideDropped", "<img src=\" /m n.gif \">", {"/mn.gif"}, true},
    {"LineBreakNotABlank", "<img src=\n/o.gif>", {"\n/o.gif"}, true},
    {"PartialNames", "<a hre=\"x\" sr=\"y\" href=/p>", {"/p"}, false},
    {"NamesInText", "<a href=\"/q\">shh, srcs and hrefs</a>", {"/q"}, false},
};

class ElementCaseTest : public ElementRescanTest, public ::testing::WithParamInterface<ElementCase> {};

// The values themselves, and the reference agreeing, however the element is
// cut into blocks and with URL-like bytes just outside it.
TEST_P(ElementCaseTest, ReportsTheValuesWhereverTheBlocksSplit) {
  const ElementCase& c = GetParam();
  std::vector<std::string> want;
  for (const std::string& value : c.values) want.push_back(Data("news.test", value));
  const std::string lead = "<p>src=\"/before\" ";
  const std::string trail = " src=\"/after\">";
  ASSERT_EQ(Reference(states(), c.element, "news.test", 0).data, want);
  std::vector<Plan> plans = {{}, Plan((lead + c.element + trail).size(), 1)};
  for (std::size_t cut = 1; cut < c.element.size(); ++cut) plans.push_back({lead.size() + cut});
  for (const bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped ? "actions through wrappers" : "the page filters' actions");
    UseWrappers(wrapped);
    for (const Plan& plan : plans) {
      SCOPED_TRACE(plan.size() == 1 ? "cut at " + std::to_string(plan[0]) : std::to_string(plan.size()) + " blocks");
      for (const bool unsettled : {false, true}) {
        const Outcome got = Rescan(lead, c.element, trail, plan, 0, unsettled);
        EXPECT_EQ(got.data, want);
        EXPECT_EQ((got.flags & kFlagSrcLast) != 0, c.src_last);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Elements, ElementCaseTest, ::testing::ValuesIn(kElements),
                         [](const auto& info) { return std::string(info.param.name); });

// The host text is the connection's host up to its first "/".
TEST_F(ElementRescanTest, HostTextEndsAtTheFirstSlash) {
  const struct {
    std::string url;
    std::string host;
  } cases[] = {
      {"http://news.test/index.html", "news.test"},
      {"http://news.test", "news.test"},
      {"http://a.very.long.host.name.of.the.news.test:8080/x/y", "a.very.long.host.name.of.the.news.test:8080"},
      {"http:///path", ""},
      {"http://" + std::string(255, 'h'), std::string(255, 'h')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SetUrl(c.url);
    EXPECT_EQ(Rescan("", "<img src=/z.gif>", "", {}, 0).data, std::vector<std::string>{Data(c.host, "/z.gif")});
  }
}

// Each re-scan takes the next number, whether it reports or not.
TEST_F(ElementRescanTest, EveryRescanTakesTheNextNumber) {
  Rescan("", "<img src=/1.gif>", "", {}, 0);
  ASSERT_EQ(recorded->size(), 1u);
  const std::uint32_t first = recorded->front().number;
  EXPECT_TRUE(Rescan("", "<img alt=none>", "", {}, 0).data.empty());
  EXPECT_EQ(Rescan("", "<img src=/3.gif src=/4.gif>", "", {}, 0).data.size(), 2u);
  for (const Report& r : *recorded) EXPECT_EQ(r.number, first + 2);
}

// Loop threads re-scanning at once: every re-scan's number is its own, and
// the numbers rise on each thread.
std::mutex numbers_lock;
std::vector<std::pair<std::thread::id, std::uint32_t>>* numbers = nullptr;

std::uint32_t RecordNumber(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t number, void*, std::uint32_t, const void*) {
  const std::lock_guard guard(numbers_lock);
  numbers->emplace_back(std::this_thread::get_id(), number);
  return 0;
}

TEST_F(ElementRescanTest, NumbersAreUniqueAcrossThreadsAndRiseOnEach) {
  constexpr int kThreads = 6;
  constexpr int kRescans = 500;  // several blocks of numbers a thread
  std::vector<std::pair<std::thread::id, std::uint32_t>> seen;
  numbers = &seen;
  SendAlertsTo(RecordNumber);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      std::string element = "<img src=/a.gif>";
      coredriver::PacketRecord block{nullptr, 0, static_cast<std::uint32_t>(element.size()),
                                     reinterpret_cast<std::uint8_t*>(element.data()), 0, nullptr, 0, 0};
      HttpScb scb = ScbCopy();
      for (int i = 0; i < kRescans; ++i) {
        scb.work = {&block, block.data, block.length};
        scb.scan = {&block, block.data + block.length, 0};
        RescanElement(&scb);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  numbers = nullptr;
  ASSERT_EQ(seen.size(), std::size_t{kThreads} * kRescans);
  std::map<std::thread::id, std::uint32_t> last;
  std::set<std::uint32_t> unique;
  for (const auto& [thread, number] : seen) {
    EXPECT_TRUE(unique.insert(number).second) << "number " << number << " twice";
    const auto it = last.find(thread);
    if (it != last.end()) {
      EXPECT_GT(number, it->second) << "falls on one thread";
    }
    last[thread] = number;
  }
}

// The flags of the walk are added to the connection's: 0x80 (a SRC last) is
// set, never cleared, and the bits already set stay.
TEST_F(ElementRescanTest, FlagsAreAddedToTheConnections) {
  const struct {
    const char* element;
    std::uint32_t before;
    std::uint32_t after;
  } cases[] = {
      {"<img src=/a>", 0, kFlagSrcLast | kFlagReadingSrc},
      {"<a href=/a>", 0, 0},
      {"<a href=/a>", kFlagSrcLast | kFlagReadingSrc, kFlagSrcLast | kFlagReadingSrc},
      {"<a href=/a>", kFlagNameSeen | kFlagHrefSeen | kFlagHtml, kFlagNameSeen | kFlagHrefSeen | kFlagHtml},
      {"<img src>", kFlagHtml, kFlagHtml | kFlagReadingSrc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    EXPECT_EQ(Rescan("", c.element, "", {}, c.before).flags, c.after);
    EXPECT_EQ(Reference(states(), c.element, "news.test", c.before).flags, c.after);
  }
}

// Random elements from the pieces that the states tell apart, in random
// blocks: the re-scan and the byte-by-byte walk agree on every one.
TEST_F(ElementRescanTest, AgreesWithTheTableOnRandomElements) {
  const std::vector<std::string> pieces = {
      "<img ", "<a ",  "<iframe ", " ",     "  ",    "\t",    "\n",    "src",  "SRC",    "Src",      "sRc",
      "href",  "HREF", "HrEf",     "sr",    "hre",   "s",     "h",     "r",    "=",      "\"",       "'",
      ">",     "x",    "/ads/b.gif", "http://ads.example/banner?id=12&sz=468x60", "a b", "alt", "srcset",
      "data-src", "</a>", std::string(430, 'u'), std::string(40, 'w') + " " + std::string(40, 'w')};
  std::mt19937 random(20261218);
  const std::uint32_t flag_sets[] = {0, kFlagReadingSrc, kFlagSrcLast | kFlagNameSeen, kFlagHtml | kFlagHrefSeen};
  for (int i = 0; i < 3000; ++i) {
    std::string element;
    for (int n = 1 + static_cast<int>(random() % 24); n > 0; --n) element += pieces[random() % pieces.size()];
    const std::uint32_t flags = flag_sets[random() % 4];
    Plan plan;
    switch (random() % 3) {
      case 0: break;  // one block
      case 1: plan.assign(element.size() + 2, 1 + random() % 9); break;
      default:
        for (std::size_t at = 0; at < element.size(); at += plan.back()) plan.push_back(1 + random() % 40);
    }
    const bool unsettled = random() % 2;
    const std::string lead(random() % 3, 's');
    UseWrappers(random() % 2);
    const Outcome want = Reference(states(), element, "news.test", flags);
    const Outcome got = Rescan(lead, element, "rc=\"/z\">", plan, flags, unsettled);
    ASSERT_EQ(got.data, want.data) << "element: " << element;
    ASSERT_EQ(got.flags, want.flags) << "element: " << element;
  }
}

}  // namespace
}  // namespace kestrel::pagesift
