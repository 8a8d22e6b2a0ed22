// The default assistant: the text of an alert, the answer and the decision
// line for each way a message or a yes/no question can end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alerts/alert_dialog.h"
#include "alerts/alert_text.h"
#include "alerts/default_ui.h"
#include "alerts/tests/text_arguments.h"
#include "read/argument_format.h"

namespace kestrel::vexlog {
namespace {

using coredriver::kAlertKindMessage;
using coredriver::kAlertKindYesNo;

// Checks how an alert becomes text, how the default assistant settles it, and which fetched bytes
// are accepted as an alert at all. Alerts are built as raw records, a head followed by its data,
// and go through the same FromFetched call that the last test probes with wrong lengths. The copy
// must own its bytes, because the vector built here is gone when the tests read it. DoDefaultUi
// gets its formatter, report and dialog as callbacks, so no window is needed, and it leaves the
// answer in the alert's own head.
std::unique_ptr<AlertCopy> Alert(std::uint32_t kind, std::uint32_t id, std::uint32_t answer, const std::string& data) {
  std::vector<std::uint8_t> bytes(coredriver::kAlertHeadSize + data.size());
  coredriver::AlertHead head{};
  head.kind = kind;
  head.alert_code = id;
  head.answer = answer;
  head.data_length = static_cast<std::uint32_t>(data.size());
  std::memcpy(bytes.data(), &head, sizeof(head));
  std::memcpy(bytes.data() + sizeof(head), data.data(), data.size());
  return AlertCopy::FromFetched(bytes);
}

using test::TextArguments;

TEST(AlertText, TheStringOfTheIdFilledFromTheAlertsArguments) {
  struct Case {
    std::uint32_t id;
    std::string data;
    std::string text;
  };
  const std::string long_text(600, 'q');  // no NUL within a record's reach
  // Arguments are filled in all together or not at all: with one argument for two places, even %1
  // stays as it is. The same holds for empty data, an unknown tag (0xEE) and a text without its
  // NUL. An id without a string gives the error text, whatever its arguments are.
  const Case cases[] = {
      {10002, TextArguments({"10.0.0.9", "8080"}), "Allow connection to IP address 10.0.0.9 on port 8080 ?"},
      {10003, TextArguments({"/usr/bin/curl", "192.0.2.1", "443"}),
       "Process '/usr/bin/curl' is connecting to remote IP address 192.0.2.1 port 443.   Do you want to allow this "
       "outgoing connection ?"},
      {10009, TextArguments({"a", "1", "b", "2"}), "Allow passive connection from a(1) to b(2) ?"},
      {10002, "", "Allow connection to IP address %1 on port %2 ?"},
      {10002, TextArguments({"only one"}), "Allow connection to IP address %1 on port %2 ?"},
      {10002, std::string("\xEE\x01\x02", 3), "Allow connection to IP address %1 on port %2 ?"},
      {10002, "\x03" + long_text, "Allow connection to IP address %1 on port %2 ?"},
      {10001, TextArguments({"x"}), "Error - alert message string not found"},
      {12345, "", "Error - alert message string not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto alert = Alert(kAlertKindYesNo, c.id, 0, c.data);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(AlertText(alert->head(), alert->data(), eventlog::EventFormatArguments), c.text);
  }
}

TEST(DefaultUi, AnswersAndDecisionTexts) {
  struct Case {
    const char* what;
    std::uint32_t kind, default_answer;
    bool dashboard;
    std::optional<int> pressed;  // the dialog's result; none: it cannot be shown
    std::uint32_t answer;
    const char* decision;
    // 0 means that no dialog may be asked for; it matches the initial value of `shown`.
    int expected_dialog;
  };
  // A default is kept as it is, so 7 counts as YES and stays 7, while a pressed button gives
  // exactly 1 or 0. Closing the question is a No even when the default is 1; only a dialog that
  // cannot be shown falls back to the default. A message never changes the answer: 3 stays 3 in
  // each row.
  const Case cases[] = {
      {"question, no dashboard, default no", kAlertKindYesNo, 0, false, kIdYes, 0, "Yes/No used default NO", 0},
      {"question, no dashboard, default yes", kAlertKindYesNo, 7, false, kIdNo, 7, "Yes/No used default YES", 0},
      {"question, dialogs cannot be shown", kAlertKindYesNo, 1, true, std::nullopt, 1, "Yes/No used default YES",
       kQuestionDialog},
      {"question, Yes", kAlertKindYesNo, 0, true, kIdYes, 1, "Yes", kQuestionDialog},
      {"question, No", kAlertKindYesNo, 1, true, kIdNo, 0, "No", kQuestionDialog},
      {"question, closed", kAlertKindYesNo, 1, true, 0, 0, "No", kQuestionDialog},
      {"message, no dashboard", kAlertKindMessage, 3, false, kIdOk, 3, "OK used default", 0},
      {"message, dialogs cannot be shown", kAlertKindMessage, 3, true, std::nullopt, 3, "OK used default",
       kMessageDialog},
      {"message, OK", kAlertKindMessage, 3, true, kIdOk, 3, "OK", kMessageDialog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    int shown = 0;
    std::string shown_text;
    DefaultUiCalls calls;
    calls.format = eventlog::EventFormatArguments;
    calls.report = [&](std::string_view line) { lines.emplace_back(line); };
    // Records the request and returns the row's result at once. In the rows without a dashboard
    // the result is set too, so an assistant that asked anyway would be noticed.
    calls.show = [&](int dialog, std::string_view text) {
      shown = dialog;
      shown_text = text;
      return c.pressed;
    };
    // Both kinds use id 10002: the text follows the id, while the kind selects the dialog and the
    // decision.
    const auto alert = Alert(c.kind, 10002, c.default_answer, TextArguments({"10.1.2.3", "25"}));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(DoDefaultUi(*alert, c.dashboard, calls), c.decision);
    EXPECT_EQ(alert->head().answer, c.answer);
    EXPECT_EQ(shown, c.expected_dialog);
    const std::string text = "Allow connection to IP address 10.1.2.3 on port 25 ?";
    if (c.expected_dialog) {
      EXPECT_EQ(shown_text, text);
    }
    EXPECT_EQ(lines, std::vector<std::string>{text + " - " + c.decision});
  }
}

TEST(AlertCopy, OnlyAWholeAlertIsCopied) {
  struct Case {
    std::size_t fetched;
    std::uint32_t data_length;
    bool copied;
  };
  // The head takes 48 bytes and the data at most 2048, so 2096 is the largest alert. The size must
  // match exactly: for 10 data bytes, 57 and 59 are both refused. In the last row a 32-bit sum
  // would wrap, 48 + 0xFFFFFFFF = 47, and seem to fit.
  const Case cases[] = {
      {48, 0, true},     {58, 10, true},     {2096, 2048, true}, {47, 0, false},
      {57, 10, false},   {59, 10, false},    {2096, 2049, false}, {48, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.fetched, 0x5A);
    // The length field fills bytes 44 to 47, so the 47-byte row has no room for it and is left
    // with the filler alone.
    if (bytes.size() >= 48) std::memcpy(bytes.data() + 44, &c.data_length, 4);
    const auto copy = AlertCopy::FromFetched(bytes);
    EXPECT_EQ(copy != nullptr, c.copied) << c.fetched << " " << c.data_length;
    if (copy) {
      EXPECT_EQ(copy->bytes().size(), c.fetched);
    }
  }
}

}  // namespace
}  // namespace kestrel::vexlog
