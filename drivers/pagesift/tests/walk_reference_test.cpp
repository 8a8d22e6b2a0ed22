// The walk takes runs of bytes, whole texts and chains of alternatives in
// one step each. Here it is held against a reference that steps one byte
// per round, as the state table reads: over random replies in random cuts,
// both must reach the same cursors, state, budget, region action, hold
// point and flags after every block.
#include <random>
#include <string>
#include <vector>

#include "pagesift/char_tables.h"
#include "pagesift/http_actions.h"
#include "pagesift/parser_hooks.h"
#include "pagesift/parser_states.h"
#include "pagesift/recognizer_walk.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/scb_flags.h"
#include "pagesift/tests/pagesift_fixture.h"

namespace kestrel::pagesift::test {
namespace {

// One byte per round of the loop.
coredriver::PacketRecord* ReferenceWalk(HttpScb* scb) {
  const std::uint32_t flags = ReadFlags(scb);
  if (!(flags & kFlagFiltering) || (flags & kFlagSuspended) || !scb->queue_head) return scb->hold_point;
  if (!scb->mark.block) {
    scb->mark = CursorAt(scb->queue_head);
    scb->scan = scb->mark;
    scb->match = scb->current_state->text;
    scb->hold_point = nullptr;
  }
  SettleCursor(scb->scan);
  SettleCursor(scb->mark);
  const auto skipping = [scb] { return (ReadFlags(scb) & kFlagSkipping) != 0; };
  while (scb->scan.left) {
    ParserNode* state = scb->current_state;
    if (*scb->match) {
      if (ByteMatches(CursorByte(scb->scan), *scb->match)) {
        StepCursor(scb->scan, 1);
        ++scb->match;
      } else {
        if (state->kind & (kKindSearch | kKindAdvance)) {
          StepCursor(scb->mark, 1);
          --scb->region_budget;
          if (state->kind & kKindReleaseWhileSearching) scb->hold_point = nullptr;
        }
        scb->current_state = state->mismatch_state;
        ResetScan(scb);
      }
    }
    if (!*scb->match) {
      state = scb->current_state;
      if (state->action) state->action(scb);
      scb->mark = scb->scan;
      scb->region_budget -= static_cast<std::int32_t>(state->text_length);
      scb->current_state = state->match_state;
      if (scb->current_state->budget != 0) scb->region_budget = scb->current_state->budget;
      ResetScan(scb);
    }
    if ((ReadFlags(scb) & kFlagSuspended) && !skipping()) break;
    if (skipping()) {
      if (scb->region_budget < static_cast<std::int32_t>(scb->scan.left)) {
        StepCursor(scb->mark, static_cast<std::uint32_t>(scb->region_budget > 0 ? scb->region_budget : 0));
        scb->region_budget = 0;
      } else {
        scb->region_budget -= static_cast<std::int32_t>(scb->scan.left);
        StepCursor(scb->mark, scb->scan.left);
      }
      scb->scan = scb->mark;
    }
    if (scb->region_budget < 1) (scb->region_action ? scb->region_action : Restart)(scb);
  }
  if (!scb->hold_point && scb->mark.left && !skipping()) scb->hold_point = scb->mark.block;
  return scb->hold_point;
}

// A connection's record and states on their own, fed one block at a time;
// nothing is released, so every block stays where the cursors can reach it.
class Walked {
 public:
  // One state more than the array holds: actions may lead the walk to it,
  // a state outside the array.
  explicit Walked(const std::string& reply) : data_(reply), states_(kParserStateCount + 1) {
    scb_.states = states_.data();
    BuildStates(&scb_);
    scb_.flags = kFlagFiltering;
    scb_.current_state = states_.data();
    scb_.region_budget = states_[0].budget;
    scb_.content_length = -1;
    blocks_.reserve(data_.size());
  }

  void Feed(std::size_t at, std::size_t n, coredriver::PacketRecord* (*walk)(HttpScb*)) {
    blocks_.push_back({nullptr, 0, static_cast<std::uint32_t>(n), reinterpret_cast<std::uint8_t*>(data_.data() + at),
                       0, nullptr, 0, 0});
    coredriver::PacketRecord* block = &blocks_.back();
    if (scb_.queue_tail) scb_.queue_tail->link = block;
    else scb_.queue_head = block;
    scb_.queue_tail = block;
    // A walk that an action suspended goes on with the next block, as when
    // the assistant has answered.
    ClearFlags(&scb_, kFlagSuspended);
    scb_.hold_point = walk(&scb_);
  }

  // Everything the walk leaves behind, as offsets and indexes.
  std::vector<long> Outcome() const {
    const auto offset = [this](const ScbCursor& c) -> long {
      return c.position ? reinterpret_cast<const char*>(c.position) - data_.data() : -1;
    };
    const auto index = [this](const ParserNode* s) -> long { return s ? s - states_.data() : -1; };
    const auto block = [this](const coredriver::PacketRecord* b) -> long { return b ? b - blocks_.data() : -1; };
    return {offset(scb_.mark),
            static_cast<long>(scb_.mark.left),
            offset(scb_.scan),
            static_cast<long>(scb_.scan.left),
            offset(scb_.work),
            scb_.match - scb_.current_state->text,
            index(scb_.current_state),
            scb_.region_budget,
            scb_.region_action == nullptr ? 0 : scb_.region_action == Restart ? 1 : scb_.region_action == ChunkEnd ? 2 : 3,
            block(scb_.hold_point),
            static_cast<long>(scb_.flags),
            scb_.content_length,
            index(states_[kStateHeaderLine].match_state),
            index(states_[kStateChunkLine].match_state)};
  }

 private:
  std::string data_;
  std::vector<ParserNode> states_;
  std::vector<coredriver::PacketRecord> blocks_;  // reserved: never moves
  HttpScb scb_{};
};

// Replies of every kind the table tells apart, run together.
std::string RandomStream(std::mt19937& random) {
  static const char* const kHtml[] = {
      "<p>some text</p>", "<a href=\"/x\">link</a>", "<A NAME=top>", "<a\tname = \"n\" href=y >z</A >",
      "<blink>b</blink>", "<iframe src=x></iframe>", "<img src=\"i.gif\">", "<script>if (a < b) x();</script>",
      "<SCRIPT>", "</script >", "<applet code=a></applet>", "<object></object>", "<layer></layer>",
      "<ilayer></ilayer>", "<!-- c -->", "<<", "<a", "</a", "text ^ caret\n", "<a href=", "\r\n",
      // Every tag name of the table in other cases, names that begin like
      // them, and their beginnings alone (cut by a block end or the reply).
      "<APPLET CODE=A></Applet >", "<Object data=o></OBJECT>", "<LAYER></Layer>", "<ILayer></iLAYER>",
      "<IFRAME SRC=x></IFrame>", "<IMG SRC=\"i.gif\">", "<ScRiPt>x</sCrIpT>", "<BLINK>b</BLINK>",
      "<A NAME=n HREF=h>x</A>", "<!---->", "<i>x</i>", "<il>", "<ifr", "<ap", "<obj", "<scr", "<bl", "<!-",
      "<ab>", "<im>", "<lay", "<s>", "<o>", "<b>b</b>", "</ILAYER", "</LAYER", "</IFRAME", "</script",
  };
  static const char* const kHeads[] = {
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "HTTP/1.0 200 OK\r\n", "HTTP/1.1 304 Not Modified\r\n",
      "HTTP/1.1 404 No\r\nContent-Type: text/html\r\n", "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n",
      "HTTP/1.10 200 OK\r\n", "HTTx", "xHTTP/1.1 200 OK\r\n",
  };
  const auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto html = [&] {
    std::string body;
    for (std::size_t n = pick(12); n > 0; --n) body += kHtml[pick(std::size(kHtml))];
    return body;
  };
  std::string stream;
  for (std::size_t replies = 1 + pick(4); replies > 0; --replies) {
    stream += kHeads[pick(std::size(kHeads))];
    std::string body = html();
    for (std::size_t n = pick(40); n > 0; --n) body += static_cast<char>(pick(256));
    switch (pick(3)) {
      case 0:
        stream += "Content-Length: " + std::to_string(pick(body.size() + 5)) + "\r\n\r\n" + body;
        break;
      case 1: {
        stream += "Transfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < body.size();) {
          const std::size_t size = std::min(body.size() - at, 1 + pick(20));
          char line[32];
          std::snprintf(line, sizeof(line), pick(2) ? "%zx\r\n" : "%zX;x=1\r\n", size);
          stream += line + body.substr(at, size) + "\r\n";
          at += size;
        }
        stream += "0\r\n\r\n";
        break;
      }
      default:
        stream += "\r\n" + body;
        break;
    }
  }
  return stream;
}

// Element actions that only note what they were called with: both walks
// must call them in the same order with the same connection before them.
// Places are offsets into the reply (its blocks lie one after another in
// one string, the first never released), blocks indexes.
std::vector<std::vector<long>>& CallLog() {
  static std::vector<std::vector<long>> log;
  return log;
}

template <int kWhich>
void NoteCall(HttpScb* scb) {
  const coredriver::PacketRecord* first = scb->queue_head;
  const auto at = [first](const ScbCursor& c) -> long { return c.position ? c.position - first->data : -1; };
  CallLog().push_back({kWhich, scb->current_state - scb->states, at(scb->mark), at(scb->scan), at(scb->work),
                       scb->match - scb->current_state->text, scb->region_budget,
                       scb->hold_point ? scb->hold_point - first : -1, static_cast<long>(ReadFlags(scb))});
}

ElementActions NotingActions() {
  return {NoteCall<1>, NoteCall<2>, NoteCall<3>, NoteCall<4>, NoteCall<5>, NoteCall<6>,  NoteCall<7>,
          NoteCall<8>, NoteCall<9>, NoteCall<10>, NoteCall<11>, NoteCall<12>, NoteCall<13>, NoteCall<14>};
}

// Element actions that note their calls and change what the walk goes on
// with, as the page filters' actions do, each chosen by the byte at the
// scan and the action: the scan moved on, the region cut short, the match
// state rewritten to another state or to one outside the array (a copy of
// the HTML state that searches on its own), the walk suspended.
template <int kWhich>
void SteerCall(HttpScb* scb) {
  NoteCall<kWhich>(scb);
  const std::uint8_t byte = scb->scan.left ? CursorByte(scb->scan) : 0;
  ParserNode* const outside = &scb->states[kParserStateCount];
  switch ((byte + kWhich) % 8) {
    case 0:
      StepCursor(scb->scan, 1 + byte % 3);
      break;
    case 1:
      scb->region_budget = byte % 3;
      break;
    case 2:
      scb->current_state->match_state = &scb->states[byte % 2 ? kStateHtml : kStateBody];
      break;
    case 3:
      *outside = scb->states[kStateHtml];
      outside->mismatch_state = outside;
      scb->current_state->match_state = outside;
      break;
    case 4:
      if (byte % 4 == 0) SetFlags(scb, kFlagSuspended);
      break;
    default:
      break;
  }
}

ElementActions SteeringActions() {
  return {SteerCall<1>, SteerCall<2>, SteerCall<3>, SteerCall<4>, SteerCall<5>, SteerCall<6>,  SteerCall<7>,
          SteerCall<8>, SteerCall<9>, SteerCall<10>, SteerCall<11>, SteerCall<12>, SteerCall<13>, SteerCall<14>};
}

class WalkReferenceTest : public PagesiftTest {
 protected:
  void SetUp() override {
    PagesiftTest::SetUp();
    UseParser(Hooks());
    Load();  // the actions report through the core
  }
  // Also after a case that stopped at a failed assertion.
  void TearDown() override {
    PageActions() = {};
    PagesiftTest::TearDown();
  }
};

// Blocks of up to 1, 41, 81 or 4096 bytes: short ones cut texts, long
// ones let whole texts and chains go in one step. With element actions
// that take notes, the calls out must match as well, and so with actions
// that change the walk's place, region, states and flags.
TEST_F(WalkReferenceTest, EveryBlockEndsWhereTheByteWalkEnds) {
  struct Actions {
    const char* name;
    ElementActions actions;
  };
  const Actions all[] = {{"no element actions", ElementActions{}},
                         {"element actions noting their calls", NotingActions()},
                         {"element actions changing the walk", SteeringActions()}};
  for (const Actions& element : all) {
    SCOPED_TRACE(element.name);
    PageActions() = element.actions;
    std::mt19937 random(20261218);
    for (int round = 0; round < 300; ++round) {
      const std::string stream = RandomStream(random);
      SCOPED_TRACE("round " + std::to_string(round));
      Walked fast(stream), reference(stream);
      const std::size_t kind = std::uniform_int_distribution<std::size_t>(0, 3)(random);
      const std::size_t most = kind == 3 ? 4096 : 1 + kind * 40;
      for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min(stream.size() - at, std::uniform_int_distribution<std::size_t>(1, most)(random));
        CallLog().clear();
        fast.Feed(at, n, RecognizeReply);
        const std::vector<std::vector<long>> fast_calls = CallLog();
        CallLog().clear();
        reference.Feed(at, n, ReferenceWalk);
        at += n;
        ASSERT_EQ(fast.Outcome(), reference.Outcome()) << "after the block ending at " << at << " of:\n" << stream;
        ASSERT_EQ(fast_calls, CallLog()) << "calls out in the block ending at " << at << " of:\n" << stream;
      }
    }
  }
}

// Runs, texts and regions against block ends: long runs (which the walk
// scans 16 bytes at a time), stops and texts as the last or first byte of
// a block, regions that end inside a run, every stop of the longest cycles,
// each reply cut every k bytes for many k.
TEST_F(WalkReferenceTest, RunsAndTextsAtBlockEnds) {
  const std::string html = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  const std::string words = "the council votes on the new bridge after long debate";
  struct Case {
    const char* name;
    std::string stream;
  };
  const Case cases[] = {
      {"TextRunsBetweenTags", html + "\r\n<p>" + words + "</p><h2>" + words + words + "</h2>\n"},
      {"RegionEndsInsideARun", html + "Content-Length: 21\r\n\r\n" + words + "HTTP/1.1 304 X\r\n\r\n"},
      {"RegionEndsAtAStop", html + "Content-Length: 54\r\n\r\n" + words + "<b>HTTP/1.0 200 OK\r\n\r\n"},
      {"AttributeRuns", html + "\r\n<a href=\"/story/" + words + ".html\" title=" + words + ">x</a>"},
      {"EveryStopOfAnAnchor", html + "\r\n<a " + words + " " + words + "\t" + words + "\n" + words + "\r" + words + ">x"},
      {"EveryStopOfAName", html + "\r\n<a name " + words + "\t=" + words + "\n" + words + "\r" + words + " =x>y</a>"},
      {"ScriptTextAndPartialEnds", html + "\r\n<script>if (a </b) " + words + " </scrip " + words + "</SCRIPT>tail"},
      {"TagNamesSharingLetters", html + "\r\n<img src=x><iframe src=y></iframe><ilayer></ilayer><i>" + words + "</i>"},
      {"BinaryRunToACaret", "HTTP/1.1 200 OK\r\nContent-Length: 70\r\n\r\n" + words + "^" + words},
      {"ChunkedHtmlRuns", html + "Transfer-Encoding: chunked\r\n\r\n2a\r\n<p>" + words.substr(0, 35) + "</p>\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    for (std::size_t every : {1, 2, 7, 15, 16, 17, 31, 33, 64, 1000}) {
      SCOPED_TRACE(std::string(c.name) + " cut every " + std::to_string(every));
      Walked fast(c.stream), reference(c.stream);
      for (std::size_t at = 0; at < c.stream.size();) {
        const std::size_t n = std::min(c.stream.size() - at, every);
        fast.Feed(at, n, RecognizeReply);
        reference.Feed(at, n, ReferenceWalk);
        at += n;
        ASSERT_EQ(fast.Outcome(), reference.Outcome()) << "after the block ending at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::pagesift::test
