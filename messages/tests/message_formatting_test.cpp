// Catalogue messages formatted the way event formatting does it: the message
// by id, inserts filled from the argument texts, the final line break removed.
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "messages/evtmsg.h"
#include "msgformat/format_message.h"

namespace kestrel::evtmsg {
namespace {

// Handed to the formatter as the room for the text, far above the longest text expected here, so
// no case turns on it.
constexpr std::size_t kRoom = 4096;

// Keeps the status beside the text so that each test can check it before reading the text.
struct Formatted {
  err::Status status;
  std::string text;
};

// The catalogue is reached through EvtMsgMessageText, given as the lookup function. Trimming runs
// whatever the status is, so the text means something only after kSuccess. The result owns a copy,
// independent of the local buffer.
Formatted FormatEvent(std::uint32_t id, std::span<const std::string_view> args) {
  std::string out;
  const err::Status status =
      msgformat::FormatCatalogueMessage(EvtMsgMessageText, id, args, kRoom, out);
  return {status, std::string(msgformat::TrimTrailingLineBreaks(out))};
}

// The two spaces after the first word and the four after "из" belong to the message. Only the last
// line break goes; the two inner ones stay.
TEST(MessageFormatting, AdRemovalFormatsAsThreeLinesWithItsSpacing) {
  const std::array<std::string_view, 3> args = {"http://ads.example/banner.gif",
                                                "http://news.example/", "ads.example"};
  const Formatted f = FormatEvent(1055, args);
  ASSERT_EQ(f.status, err::kSuccess);
  EXPECT_EQ(f.text,
            "Удален  http://ads.example/banner.gif\r\n"
            "из    http://news.example/\r\n"
            "поскольку ads.example");
}

// Guards against trimming whitespace in general: the space after the full stop belongs to the
// message and must remain.
TEST(MessageFormatting, TrailingSpaceOfInvalidTypeSurvivesTheLineBreakRemoval) {
  const std::array<std::string_view, 3> args = {"40", "1054", "3"};
  const Formatted f = FormatEvent(902, args);
  ASSERT_EQ(f.status, err::kSuccess);
  EXPECT_EQ(f.text, "Неверный тип 40 указан в событии 1054 из источника 3. ");
}

// All eight texts differ, so two swapped inserts would show.
TEST(MessageFormatting, ClosedConnectionFillsAllEightInsertsInOrder) {
  const std::array<std::string_view, 8> args = {"www.example.org", "http", "to",
                                                "192.168.0.2",     "1025", "512",
                                                "20480",           "0:01.250"};
  const Formatted f = FormatEvent(10000, args);
  ASSERT_EQ(f.status, err::kSuccess);
  EXPECT_EQ(f.text,
            "Подключение:  www.example.org: http  to  192.168.0.2: 1025,  512 байт отправлено,  "
            "20480 байт принято,  0:01.250 времени (примерно)");

  // One text short: the record does not fit its message.
  EXPECT_EQ(FormatEvent(10000, std::span(args).first(7)).status, err::kInvalidParameter);
}

// Message 1054 puts a prefix before its argument, the others return it as is. In 1060 the argument
// holds "%25", which must come through literally and not be read as an insert.
TEST(MessageFormatting, SingleTextMessagesShowTheirArgument) {
  struct Case {
    std::uint32_t id;
    std::string_view arg;
    std::string_view expected;
  };
  const Case cases[] = {
      {1053, "Заблок. Referer: http://a/ отпр.на http://b/", "Заблок. Referer: http://a/ отпр.на http://b/"},
      {1054, "HTTP SCB allocation failed", "Ошибка - HTTP SCB allocation failed"},
      {1060, "http://example.org/100%25", "http://example.org/100%25"},
      {1302, "Allow? - Yes/No used default NO", "Allow? - Yes/No used default NO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::array<std::string_view, 1> args = {c.arg};
    const Formatted f = FormatEvent(c.id, args);
    ASSERT_EQ(f.status, err::kSuccess);
    EXPECT_EQ(f.text, c.expected);
  }
}

// No arguments are given, yet the answer is the missing message, not kInvalidParameter.
TEST(MessageFormatting, MissingMessageIsTheSystemsMissingMessageError) {
  for (std::uint32_t id : {1u, 999u, 1076u, 9999u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(FormatEvent(id, {}).status, err::kMrMidNotFound);
  }
}

}  // namespace
}  // namespace kestrel::evtmsg
