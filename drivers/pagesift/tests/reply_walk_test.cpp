// The reply recognizer over real connections: golden replies, each replayed
// cut at every size and at random places; the flags, the content length,
// the state and region reached, and the bytes released in order.
#include <random>

#include "pagesift/driver_state.h"
#include "pagesift/parser_hooks.h"
#include "pagesift/parser_states.h"
#include "pagesift/recognizer_walk.h"
#include "pagesift/scb_flags.h"
#include "pagesift/tests/pagesift_fixture.h"

namespace kestrel::pagesift::test {
namespace {

// Replays whole replies through the recognizer and checks where its walk stands afterwards: flags,
// content length, state, remaining budget and the bytes let through. The golden table holds one
// expected end per reply, and the parameterized tests reach it through different cuts, since block
// borders must not influence the result. Replay does the work for both: it opens a connection,
// finds its control block at the tail of the driver's list, feeds the input and compares. The
// later tests cover giving up inside a chunk, a walk over hand-built blocks, and counting and
// logging by URL. This mask keeps other flag bits out of the comparison.
constexpr std::uint32_t kReplyFlags =
    kFlagStatus200 | kFlagSkipping | kFlagHtml | kFlagChunked | kFlagGif | kFlagPlainText;

// One reply and the walk's expected end. The budget is what the current region still has to read:
// a length of 10 with the four bytes of "body" read leaves 6. A nonempty held text must be the
// tail of the input.
struct ReplyCase {
  const char* name;
  std::string input;
  std::uint32_t flags;           // of kReplyFlags
  std::int32_t content_length;
  int state;                     // index of the current state at the end
  std::int32_t budget;           // 0: not checked (unbounded regions)
  std::string held;              // a tail that must still be queued at the end
  std::uint32_t site_flags = 0;
};

// A bit of site_flags, not of the reply flags, where the value 0x4 stands for skipping. With it
// the tail "NETSC" of a GIF is held as a possible match; without it the same bytes count as read.
constexpr std::uint32_t kBlockAnimation = 0x4;

// Found by GoogleTest through the argument's namespace, so it has to stay in the namespace of
// ReplyCase. It prints the short name in place of the object's contents.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

const std::string kStatus = "HTTP/1.1 200 OK\r\n";
// Fills exactly one chunk of size 1a, as 1 * 16 + 10 = 26. Its first 20 characters leave the
// budget of 6 that two chunk cases expect.
const std::string k26(26, 'x');

// The flags add up from single bits: 0xA is status 200 (0x2) with HTML (0x8), 0x12 is status 200
// with chunked (0x10). Flags and length outlive the body, so LengthEndsTheBody is back in state 0
// with 0x202 and 4 still set; a following status line clears them to 0 and -1. A partial match is
// not yet charged to the budget: after "GIF89a12NETSC" 30 - 8 = 22 remain, while without the site
// flag it is 30 - 13 = 17.
const ReplyCase kReplies[] = {
    {"LengthEndsTheBody", kStatus + "Content-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody", 0x202, 4, 0, 1, ""},
    {"LengthPartlyRead", kStatus + "Content-Length: 10\r\n\r\nbody", 0x2, 10, 29, 6, ""},
    {"CaretStartsSkipping", kStatus + "Content-Length: 20\r\n\r\nab^defgh", 0x6, 20, 29, 12, ""},
    {"SkippingEndsWithTheRegion", kStatus + "Content-Length: 8\r\n\r\nab^defghHTTP/1.0 404 No\r\n\r\n", 0x0, -1, 0,
     1, ""},
    {"ChunkSizeSmallLetters", kStatus + "Transfer-Encoding: chunked\r\n\r\n1a;ext=1\r\n" + k26.substr(0, 20), 0x12, -1,
     29, 6, ""},
    {"ChunkSizeCapitals", kStatus + "Transfer-Encoding: chunked\r\n\r\n1A\r\n" + k26.substr(0, 20), 0x12, -1, 29, 6,
     ""},
    {"ChunkTailAndNextLine", kStatus + "Transfer-Encoding: chunked\r\n\r\n1a\r\n" + k26 + "\r\n1", 0x12, -1, 9, 0,
     "\n1"},
    {"LastChunkSearchesStatus", kStatus + "Transfer-Encoding: chunked\r\n\r\n1a\r\n" + k26 + "\r\n0\r\n\r\nxyz",
     0x12, -1, 0, 1, ""},
    {"ChunkedHtml",
     kStatus + "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n<p>hi\r\n0\r\n\r\nHTTP/1.1 304 X\r\n\r\n",
     0x0, -1, 0, 1, ""},
    {"NotModified", "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n<b>", 0x0, -1, 0, 1, ""},
    {"NotFoundBodyNotScanned", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<p>x<scr", 0x8, -1, 0, 1,
     ""},
    {"HtmlWithoutLengthAnyCase", "HTTP/1.0 200 OK\r\ncontent-type: TEXT/HTML\r\n\r\n<html><p>hi</p><!-- c -->",
     0xA, -1, 10, 0, ""},
    {"HtmlAnchorToItsEnd", kStatus + "Content-Type: text/html\r\n\r\n<a href=\"x\">link</a> tail", 0xA, -1, 10, 0, ""},
    {"HtmlAnchorHeld", kStatus + "Content-Type: text/html\r\n\r\n<p><a href=x>li", 0xA, -1, 14, 0, "<a href=x>li"},
    {"HtmlTagHeld", kStatus + "Content-Type: text/html\r\n\r\n<p>text<scr", 0xA, -1, 66, 0, "<scr"},
    {"PlainThenHtmlOnOneConnection",
     kStatus + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nab" + kStatus + "Content-Type: text/html\r\n\r\n<p>",
     0xA, -1, 10, 0, ""},
    {"HeaderLineHeld", kStatus + "Content-Type: text/html\r\nServ", 0xA, -1, 8, 0, "\nServ"},
    {"StatusSplitAfterHtt", "xyHTT", 0x0, -1, 3, 1, ""},
    {"VersionTooLong", "HTTP/1.10 200 OK\r\nContent-Type: text/html\r\n\r\n<p>", 0x0, -1, 0, 1, ""},
    {"StatusTooLong", "HTTP/1.1 2000 OK\r\nContent-Type: text/html\r\n\r\n<p>", 0x0, -1, 0, 1, ""},
    {"GifAnimationFound", kStatus + "Content-Type: image/gif\r\nContent-Length: 30\r\n\r\nGIF89a12NETSCAPE2.0xy",
     0x102, 30, 29, 9, "", kBlockAnimation},
    {"GifAnimationHeldAcrossBlocks", kStatus + "Content-Type: image/gif\r\nContent-Length: 30\r\n\r\nGIF89a12NETSC",
     0x102, 30, 47, 22, "NETSC", kBlockAnimation},
    {"GifWithoutTheSiteFlag", kStatus + "Content-Type: image/gif\r\nContent-Length: 30\r\n\r\nGIF89a12NETSC", 0x102,
     30, 29, 17, ""},
    {"NoStatusLine", "<html>HTTP1.1 200 OK\r\n\r\n<p>", 0x0, -1, 0, 1, ""},
    // Lines that begin as the markers do but are none of them.
    {"MarkerLookalikes",
     kStatus + "Content-Encoding: gzip\r\nContent-Typo: text/html\r\nContent-Lengthy: 9\r\n"
               "Content-Type:text/html\r\nContent-Length 7\r\nTransfer-Encoding: gzip\r\n"
               "Content-Length: 3\r\n\r\nabc",
     0x2, 3, 0, 1, ""},
};

class ReplyWalkTest : public PagesiftTest, public ::testing::WithParamInterface<ReplyCase> {
 protected:
  void SetUp() override {
    PagesiftTest::SetUp();
    UseParser(Hooks());
    Load();
  }

  // Feeds one connection with the plan and checks what the walk reached.
  void Replay(const ReplyCase& c, const std::vector<std::size_t>& plan) {
    const auto id = Open();
    // A newly opened connection is at the tail of the list, so this must be read before another
    // one is opened.
    HttpScb* scb = Driver().list_tail;
    ASSERT_NE(scb, nullptr);
    // Set before the first byte arrives, because the walk consults it while it reads the body.
    scb->site_flags = c.site_flags;
    harness().Receive(id, c.input, plan);
    EXPECT_EQ(ReadFlags(scb) & kReplyFlags, c.flags);
    EXPECT_EQ(scb->content_length, c.content_length);
    // The state is a pointer into the connection's own array, so the difference is the index that
    // the table lists.
    EXPECT_EQ(scb->current_state - scb->states, c.state);
    if (c.budget) {
      EXPECT_EQ(scb->region_budget, c.budget);
    }

    const std::string released = harness().Released(id);
    // Compares only as many bytes as were released: they must be a prefix of the input, whatever
    // is still queued.
    EXPECT_EQ(c.input.compare(0, released.size(), released), 0) << "released out of order";
    // An upper bound and not an equality, since whole blocks are held: with large blocks the bytes
    // in front of the held text stay queued along with it.
    EXPECT_LE(released.size(), c.input.size() - c.held.size());
    if (c.held.empty() && c.state == 0) {
      EXPECT_EQ(released, c.input) << "a walk back at the start holds nothing";
    }

    harness().Close(id);
    // Closing gives back the held tail as well, so the full input is expected even for cases that
    // end in the middle of a construct.
    EXPECT_EQ(harness().Released(id), c.input);
    EXPECT_EQ(harness().LentBlocks(id), 0u);
  }
};

TEST_P(ReplyWalkTest, EveryCutReachesTheSameEnd) {
  const ReplyCase& c = GetParam();
  for (std::size_t size = 1; size <= c.input.size(); ++size) {
    SCOPED_TRACE("blocks of " + std::to_string(size));
    Replay(c, std::vector<std::size_t>(c.input.size() / size, size));
  }
}

TEST_P(ReplyWalkTest, RandomCutsReachTheSameEnd) {
  const ReplyCase& c = GetParam();
  // The fixed seed gives the same cuts on every run with the same standard library, so the round
  // number in the trace is enough to find a failing plan again.
  std::mt19937 random(20261218);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::size_t> plan;
    for (std::size_t left = c.input.size(); left > 0;) {
      // Blocks have 1 to 9 bytes, and the cap at what is left makes the plan add up to exactly the
      // input length.
      const std::size_t n = std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(left, 9))(random);
      plan.push_back(n);
      left -= n;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    Replay(c, plan);
  }
}

// The case names become test names, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyWalkTest, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// A construct given up by the hold limit inside a chunk leaves no chunk
// bookkeeping behind: the next status line is found again.
TEST_F(PagesiftTest, GivingUpInsideAChunkFindsTheNextReply) {
  UseParser(Hooks());
  Load();
  const auto id = Open();
  // The chunk announces hexadecimal 1000, which is 4096 bytes, so it is still unfinished when the
  // anchor is given up.
  const std::string head = kStatus + "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n<a href=x>";
  const std::string page = head + std::string(2200, 'y');
  // The page has 88 + 2200 = 2288 bytes and arrives in four blocks, which passes both conditions
  // of the hold limit: over 2048 bytes and at least three blocks.
  harness().Receive(id, page, std::vector<std::size_t>(page.size() / 700 + 1, 700));
  HttpScb* scb = Driver().list_tail;
  ASSERT_NE(scb, nullptr);
  EXPECT_EQ(harness().Released(id), page) << "the hold limit lets the anchor go";
  // "HTTx" is a false start that the search must recover from. If the rest of the chunk were still
  // being counted, this whole text would pass as body and the status line would go unseen.
  const std::string next = "HTTx" "HTTP/1.1 404 No\r\n\r\n";
  harness().Receive(id, next);
  EXPECT_EQ(ReadFlags(scb) & kReplyFlags, 0u);
  EXPECT_EQ(scb->current_state - scb->states, 0);
  EXPECT_EQ(harness().Released(id), page + next);
  harness().Close(id);
}

// Blocks queued before one walk: a text begun in an earlier block keeps that
// block, not only the last one, since the mark still points into it.
TEST(ReplyWalkBlocksTest, PartialTextHoldsFromItsFirstBlock) {
  std::vector<ParserNode> states(kParserStateCount);
  HttpScb scb{};
  scb.states = states.data();
  BuildStates(&scb);
  std::string first = "xxNET", second = "SC";
  // The second block is built first because the first one links to it.
  coredriver::PacketRecord b2{nullptr, 0, 2, reinterpret_cast<std::uint8_t*>(second.data()), 0, nullptr, 0, 0};
  coredriver::PacketRecord b1{&b2, 0, 5, reinterpret_cast<std::uint8_t*>(first.data()), 0, nullptr, 0, 0};
  scb.queue_head = &b1;
  scb.queue_tail = &b2;
  scb.flags = kFlagFiltering;
  scb.current_state = &states[47];  // "NETSCAPE2.0"
  scb.region_budget = 100;
  // The "xx" matches nothing and is charged, 100 - 2 = 98. The match then starts at "NET" and goes
  // on with "SC", so the first block has to be held, with the mark on the 3 bytes left in it.
  EXPECT_EQ(RecognizeReply(&scb), &b1);
  EXPECT_EQ(scb.mark.block, &b1);
  EXPECT_EQ(scb.mark.left, 3u);
  EXPECT_EQ(scb.region_budget, 98);
}

// Replies of status 200 and 304 count images and log pages by their URL.
TEST_F(PagesiftTest, StatusLineCountsImagesAndLogsPages) {
  // The path alone decides: letter case does not matter, a query after the extension is ignored,
  // and a class or text file is neither image nor page. Status 404 and 500 count and log nothing.
  struct Case {
    const char* path;
    const char* status;
    std::uint32_t images;
    bool page;
  };
  const Case cases[] = {
      {"/a/Logo.GIF", "200", 1, false}, {"/p.jpeg?x", "304", 1, false}, {"/photo.jpg", "404", 0, false},
      {"/index.html", "200", 0, true},  {"/index.html", "304", 0, true}, {"/index.html", "500", 0, false},
      {"/applet.class", "200", 0, false}, {"/notes.TXT", "200", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.status);
    Fresh();
    UseParser(Hooks());
    Load();
    const auto id = Open();
    // The request has to go first, since the reply carries no URL and the page event is built from
    // this host and path.
    EXPECT_EQ(harness().Send(id, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: pics.example\r\n\r\n"),
              coredriver::kSendAsIs);
    // There is no Content-Type header, so nothing but the path and the status can tell an image
    // from a page.
    harness().Receive(id, std::string("HTTP/1.1 ") + c.status + " X\r\n\r\n");
    EXPECT_EQ(Counters().ImagesReceived, c.images);
    std::vector<std::string> pages;
    for (const auto& e : harness().Events()) {
      if (e.head.message_id != 1060) continue;
      EXPECT_EQ(e.head.log_id, 2u);
      EXPECT_EQ(e.head.source_id, 1u);
      EXPECT_EQ(e.head.event_type, 4u);
      // Leaves out one byte before the URL and two after it, hence the size less 3.
      pages.emplace_back(reinterpret_cast<const char*>(e.arguments.data() + 1), e.arguments.size() - 3);
    }
    // Comparing the whole list also shows that a page is logged exactly once.
    if (c.page)
      EXPECT_EQ(pages, std::vector<std::string>{std::string("http://pics.example") + c.path});
    else
      EXPECT_TRUE(pages.empty());
    harness().Close(id);
  }
}

}  // namespace
}  // namespace kestrel::pagesift::test
