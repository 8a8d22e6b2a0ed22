/*
 * Checks the texts and statuses that come from formatting a stored record. Each case goes the
 * whole way: FormatNew appends a record to the live log, reads it back through a new handle and
 * formats it into out_, which then holds a FormattedEvent followed by its texts. The head's
 * pointers lead into out_, so they hold only until the next FormatNew call.
 */
#include "read/event_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "read/event_walk.h"
#include "read/message_module.h"
#include "read/read_errors.h"
#include "reader_fixture.h"
#include "ring/event_record.h"

namespace kestrel::eventlog::test {
namespace {

// 2026-12-18 10:20:30.045 UTC.
constexpr std::uint64_t kStamp = 134420628300450000ull;

class EventFormatTest : public ReaderTest {
 protected:
  void SetUp() override {
    // The expected date and time texts need a fixed zone and locale. tzset makes the C library
    // take up the new TZ.
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C", 1);
    tzset();
    ReaderTest::SetUp();
  }

  // Puts a record into the live log, reads it back through a fresh handle
  // and formats it into a buffer of `size` bytes.
  Status FormatNew(std::uint32_t message_id, const Bytes& args, std::uint32_t size = 2048,
                   std::uint8_t source = kTcpSource) {
    // The handle must be opened after the append, since an older handle's copy would lack the
    // record. As EventGetLast takes the newest record, many cases can share one log.
    AppendLive(message_id, args, source, kStamp);
    EventFileHandle* h = Open();
    // No test expects kGenFailure, so a failed read cannot pass for a formatting result.
    if (EventGetLast(h, record_.data(), kMaxRecordLength) != err::kSuccess) return err::kGenFailure;
    // The buffer has exactly the tested size and starts zeroed, so no text of an earlier call
    // remains.
    out_.assign(size, std::byte{0});
    return EventFormatRecord(h, record_.data(), out_.data(), size);
  }
  // Only the head is copied; the text pointers in the copy still lead into out_.
  FormattedEvent Head() const {
    FormattedEvent head;
    std::memcpy(&head, out_.data(), sizeof head);
    return head;
  }
  std::string Message() const { return Head().message; }

  Bytes record_ = Bytes(kMaxRecordLength);
  Bytes out_;
};

TEST_F(EventFormatTest, AConnectionRecordFormatsWhole) {
  // The values follow the order of the inserts in the message. The last one counts units of 100
  // ns: 905120000 is 90.512 seconds, shown as 1:30.512.
  const Bytes args = Args({Arg(1, {Raw({192, 168, 0, 7})}), Arg(13, {U16(80)}), Arg(6, {U32(2352)}),
                           Arg(1, {Raw({127, 0, 0, 1})}), Arg(13, {U16(443)}), Arg(4, {U32(1234)}),
                           Arg(28, {U64(5678)}), Arg(29, {U64(905120000)})});
  ASSERT_EQ(FormatNew(10000, args), err::kSuccess);
  const FormattedEvent head = Head();
  EXPECT_EQ(head.sequence, 1u);
  EXPECT_EQ(head.event_type, 16u);
  EXPECT_STREQ(head.date, "12/18/26");
  // The last seven digits of kStamp, 0450000 in units of 100 ns, are the 45 milliseconds shown
  // here.
  EXPECT_STREQ(head.time, "10:20:30.045");
  EXPECT_STREQ(head.source, "TCP Connection");
  EXPECT_STREQ(head.message,
               "Подключение:  192.168.0.7: http  ->  127.0.0.1: https,  1234 байт отправлено,  5678 байт принято,  "
               "1:30.512 времени (примерно)");
  // The texts follow the head in order, and `used` ends after the last one's zero.
  const auto* base = reinterpret_cast<const char*>(out_.data());
  EXPECT_EQ(head.date, base + sizeof(FormattedEvent));
  // With their zeros the date takes 9 bytes, the time 13 and the source 15. The buffer sizes in
  // the Failures test are built from these numbers.
  EXPECT_EQ(head.time, head.date + std::strlen(head.date) + 1);
  EXPECT_EQ(head.source, head.time + std::strlen(head.time) + 1);
  EXPECT_EQ(head.message, head.source + std::strlen(head.source) + 1);
  EXPECT_EQ(head.used, static_cast<std::uint32_t>(head.message + std::strlen(head.message) + 1 - base));
}

TEST_F(EventFormatTest, MessageTexts) {
  struct Case {
    const char* what;
    std::uint32_t id;
    Bytes args;
    const char* text;
  };
  const Case cases[] = {
      {"three lines", 1055, Args({Arg(3, {Text("a")}), Arg(3, {Text("b")}), Arg(3, {Text("c")})}),
       "Удален  a\r\nиз    b\r\nпоскольку c"},
      {"trailing space kept, line break removed", 902,
       Args({Arg(4, {U32(7)}), Arg(4, {U32(8)}), Arg(4, {U32(9)})}),
       "Неверный тип 7 указан в событии 8 из источника 9. "},
      {"empty flag set", 1302, Args({Arg(10, {U32(2000), U32(0)})}), "<None>"},
      {"boolean", 1302, Args({Arg(26, {U32(7)})}), "True"},
      {"missing string id", 1302, Args({Arg(6, {U32(4000)})}), "<Invalid String ID>"},
      {"invalid argument type", 1055, Args({Arg(3, {Text("a")}), Arg(17, {U32(1)})}),
       "Error '1001' formatting event data for event '1055'"},
  };
  for (const Case& c : cases) {
    // Success is expected in every row, even for the invalid argument type: there the error text
    // takes the place of the message.
    ASSERT_EQ(FormatNew(c.id, c.args), err::kSuccess) << c.what;
    EXPECT_EQ(Message(), c.text) << c.what;
  }
}

TEST_F(EventFormatTest, Failures) {
  const Bytes one_text = Args({Arg(3, {Text("x")})});
  struct Case {
    const char* what;
    std::uint32_t id;
    Bytes args;
    std::uint32_t size;
    std::uint8_t source;
    Status result;
  };
  // The sizes count on from the head. Adding 4 is too little for the 9 bytes of the date; 9 + 9 +
  // 4 is 22, just the date and time with nothing left; 9 + 13 + 5 leaves 5 bytes for a source that
  // needs 15. Only the date's failure gives kInsufficientBuffer, the later texts give
  // kRecordInvalid.
  const Case cases[] = {
      {"message the catalogue lacks", 1999, one_text, 2048, kTcpSource, kRecordInvalid},
      {"fewer arguments than inserts", 1055, one_text, 2048, kTcpSource, kRecordInvalid},
      {"source the Logs tree does not name", 1302, one_text, 2048, 200, err::kInvalidHandle},
      {"buffer smaller than the head", 1302, one_text, sizeof(FormattedEvent) - 1, kTcpSource, kRecordInvalid},
      {"no room for the date", 1302, one_text, sizeof(FormattedEvent) + 4, kTcpSource, err::kInsufficientBuffer},
      {"no room after the time", 1302, one_text, sizeof(FormattedEvent) + 9 + 9 + 4, kTcpSource, kRecordInvalid},
      {"no room for the source", 1302, one_text, sizeof(FormattedEvent) + 9 + 13 + 5, kTcpSource, kRecordInvalid},
      {"no room for the message", 1055, Args({Arg(3, {Text("a")}), Arg(3, {Text("b")}), Arg(3, {Text("c")})}),
       sizeof(FormattedEvent) + 9 + 13 + 15 + 20, kTcpSource, kRecordInvalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNew(c.id, c.args, c.size, c.source), c.result) << c.what;
  }
  // The formatting error text is cut to the room there is, and that is no failure.
  ASSERT_EQ(FormatNew(1302, Args({Arg(9)}), sizeof(FormattedEvent) + 9 + 13 + 15 + 11), err::kSuccess);
  // Eleven bytes were left after the source: ten characters and the closing zero.
  EXPECT_EQ(Message(), "Error '100");
}

TEST_F(EventFormatTest, TheCatalogueIsLoadedByTheLogsMessageFileName) {
  // Letter case does not matter, and a name that is not known gives an empty string.
  EXPECT_EQ(MessageModuleFileName("evtmsg.dll"), "libevtmsg.so");
  EXPECT_EQ(MessageModuleFileName("EvtMsg.DLL"), "libevtmsg.so");
  EXPECT_EQ(MessageModuleFileName("other.dll"), "");

  Slot().message_file_name = "EVTMSG.DLL";
  ASSERT_EQ(FormatNew(1302, Args({Arg(3, {Text("ok")})})), err::kSuccess);
  EXPECT_EQ(Message(), "ok");

  // The catalogue was loaded for the call above, yet this one fails: the slot's current name
  // decides, not what an earlier call loaded.
  Slot().message_file_name = "other.dll";
  EXPECT_EQ(FormatNew(1302, Args({Arg(3, {Text("ok")})})), kModuleNotFound);
}

}  // namespace
}  // namespace kestrel::eventlog::test
