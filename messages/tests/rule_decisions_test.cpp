/*
 * Checks how a rule decision (protocol, direction, action, local side or not) maps to a catalogue
 * message, and what that message says. One test pins a single text in full, the next walks the
 * valid combinations and rebuilds their expected lines, and a third feeds values that must give no
 * id. The formatting test then follows the whole path from decision to finished text. There an
 * ICMP type first becomes a string id, and the text of that string fills an insert of the message;
 * the last test covers that type table.
 */
#include "messages/rule_decisions.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messages/catalogue.h"
#include "messages/evtmsg.h"
#include "msgformat/format_message.h"

namespace kestrel::evtmsg {
namespace {

// Splits a text at its CRLF pairs so that messages can be compared line by line. A closing line
// break adds no empty line, because the loop stops once nothing is left: "a\r\nb\r\n" gives "a"
// and "b". An empty line in the middle is kept.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    lines.emplace_back(text.substr(0, end));
    // Without a further break the rest was the last line, so the view is emptied to end the loop.
    // npos needs its own branch because npos + 2 wraps round to 1.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
  }
  return lines;
}

TEST(RuleDecisions, BlockedOutboundTcpWithLocalSideIsTheModelOfTheFamily) {
  // An empty optional never equals 1121, so a missing id fails here, before the text is looked at.
  const auto id = RuleDecisionMessageId(kProtocolTcp, kDirectionOutbound, kActionBlock, true);
  ASSERT_EQ(id, 1121u);
  EXPECT_EQ(FindMessage(1121)->text,
            "Правилом \"%1\" заблокировано (%2,%3).  Подробности:\r\n"
            "Исходящее подключение TCP\r\n"
            "Свой адрес, служба - (%4,%5)\r\n"
            "Адрес, служба в сети - (%6,%7)\r\n"
            "Имя процесса - \"%8\"\r\n");
}

// Walks six kinds of traffic, three actions and both local settings. The expected text is built
// from parts, so a message with the wrong verb, traffic line or insert number is caught even if
// its id is in range.
TEST(RuleDecisions, EveryCombinationHasItsOwnMessageWithItsLines) {
  struct Traffic {
    std::uint32_t protocol;
    std::uint32_t direction;
    std::string_view line;
  };
  const Traffic traffic[] = {
      {kProtocolTcp, kDirectionOutbound, "Исходящее подключение TCP"},
      {kProtocolTcp, kDirectionInbound, "Входящее подключение TCP"},
      {kProtocolUdp, kDirectionOutbound, "Исходящая датаграмма UDP"},
      {kProtocolUdp, kDirectionInbound, "Входящая датаграмма UDP"},
      {kProtocolIcmp, kDirectionOutbound, "Исходящий запрос ICMP"},
      {kProtocolIcmp, kDirectionInbound, "Входящий запрос ICMP"},
  };
  struct Action {
    std::uint32_t action;
    std::string_view word;
  };
  const Action actions[] = {
      {kActionBlock, "заблокировано"}, {kActionPermit, "разрешено"}, {kActionIgnore, "проигнорировано"}};

  // Gathers the ids over all combinations; insert() reports false in its second member when an id
  // was already there.
  std::set<std::uint32_t> ids;
  for (const Traffic& t : traffic) {
    for (const Action& a : actions) {
      for (bool local : {false, true}) {
        // ICMP decisions exist only without the local side; the test of values outside the family
        // checks that asking for one gives no id.
        if (t.protocol == kProtocolIcmp && local) continue;
        SCOPED_TRACE(std::string(t.line) + " " + std::string(a.word) + (local ? " local" : ""));
        const auto id = RuleDecisionMessageId(t.protocol, t.direction, a.action, local);
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(ids.insert(*id).second) << *id << " used twice";
        EXPECT_TRUE(*id >= 1100 && *id <= 1172) << *id;
        const CatalogueEntry* entry = FindMessage(*id);
        ASSERT_NE(entry, nullptr);

        const bool icmp = t.protocol == kProtocolIcmp;
        // Two lines open each message of the family: inserts 1 to 3 are always in the first, and
        // the second names the traffic. What follows depends on the local side and the protocol.
        std::vector<std::string> expected = {
            "Правилом \"%1\" " + std::string(a.word) + " (%2,%3).  Подробности:",
            std::string(t.line)};
        // The local pair takes inserts 4 and 5, which moves the remote pair to 6 and 7 and the
        // process to 8.
        if (local) {
          expected.push_back("Свой адрес, служба - (%4,%5)");
          expected.push_back("Адрес, служба в сети - (%6,%7)");
          expected.push_back("Имя процесса - \"%8\"");
        } else if (icmp) {
          // The message type takes insert 6, so the process moves to 7.
          expected.push_back("Адрес, служба в сети - (%4,%5)");
          expected.push_back("Тип сообщения - \"%6\"");
          expected.push_back("Имя процесса - \"%7\"");
        } else {
          // With neither a local pair nor a type, the process follows the remote pair directly as
          // insert 6.
          expected.push_back("Адрес, служба в сети - (%4,%5)");
          expected.push_back("Имя процесса - \"%6\"");
        }
        // Comparing whole vectors also catches an extra, missing or misplaced line.
        EXPECT_EQ(Lines(entry->text), expected);
      }
    }
  }
  // 6 kinds of traffic x 3 actions x 2 local settings make 36; the 6 skipped ICMP cases leave 30.
  EXPECT_EQ(ids.size(), 30u);
  // The switch messages of the same log keep their own ids.
  for (std::uint32_t taken : {1101u, 1144u, 1145u, 1146u}) EXPECT_EQ(ids.count(taken), 0u);
}

// Each case spoils one value of an otherwise valid combination, so a single unchecked parameter is
// enough to fail the test.
TEST(RuleDecisions, ValuesOutsideTheFamilyHaveNoMessage) {
  struct Case {
    std::uint32_t protocol;
    std::uint32_t direction;
    std::uint32_t action;
    bool local;
  };
  const Case cases[] = {
      {kProtocolIcmp, kDirectionInbound, kActionBlock, true},  // ICMP has no local line
      {0, kDirectionInbound, kActionBlock, false},             // "TCP or UDP" is a rule's, not a decision's
      {2, kDirectionOutbound, kActionPermit, false},
      {kProtocolTcp, 3, kActionBlock, false},  // "either" is a rule's direction
      {kProtocolTcp, 0, kActionBlock, true},
      {kProtocolUdp, kDirectionInbound, 0, false},
      {kProtocolUdp, kDirectionInbound, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.protocol << "/" << c.direction << "/" << c.action);
    EXPECT_FALSE(RuleDecisionMessageId(c.protocol, c.direction, c.action, c.local).has_value());
  }
}

// Covers both ways to a text: the TCP decision is formatted by id through the lookup export, the
// ICMP one by filling the entry's text directly. Both write to the same string, so the second
// comparison also shows that nothing of the first result is left.
TEST(RuleDecisions, FormattedDecisionsPlaceEachArgument) {
  std::string out;
  const std::array<std::string_view, 8> tcp = {"Web", "3", "12", "192.168.1.5", "1042",
                                               "10.0.0.1", "http", "/usr/bin/firefox"};
  ASSERT_EQ(msgformat::FormatCatalogueMessage(
                EvtMsgMessageText, *RuleDecisionMessageId(kProtocolTcp, kDirectionInbound, kActionPermit, true), tcp,
                4096, out),
            err::kSuccess);
  EXPECT_EQ(msgformat::TrimTrailingLineBreaks(out),
            "Правилом \"Web\" разрешено (3,12).  Подробности:\r\n"
            "Входящее подключение TCP\r\n"
            "Свой адрес, служба - (192.168.1.5,1042)\r\n"
            "Адрес, служба в сети - (10.0.0.1,http)\r\n"
            "Имя процесса - \"/usr/bin/firefox\"");

  // Type 8 resolves to "запрос эхо", which then goes in as the sixth of the seven ICMP arguments.
  const std::string_view echo = FindString(IcmpTypeStringId(8))->text;
  const std::array<std::string_view, 7> icmp = {"Ping", "0", "1", "10.0.0.9", "0", echo, "N/A"};
  const auto id = RuleDecisionMessageId(kProtocolIcmp, kDirectionInbound, kActionIgnore, false);
  ASSERT_EQ(msgformat::FillInserts(FindMessage(*id)->text, icmp, 4096, out), err::kSuccess);
  EXPECT_EQ(msgformat::TrimTrailingLineBreaks(out),
            "Правилом \"Ping\" проигнорировано (0,1).  Подробности:\r\n"
            "Входящий запрос ICMP\r\n"
            "Адрес, служба в сети - (10.0.0.9,0)\r\n"
            "Тип сообщения - \"запрос эхо\"\r\n"
            "Имя процесса - \"N/A\"");
}

// Types without a name share one fallback text. 0x10008 has 8 in its low 16 bits, so a lookup that
// cut the type down to 8 or 16 bits would wrongly call it an echo request.
TEST(IcmpTypeStringId, NamesTheTypesInIcmpOrder) {
  struct Case {
    std::uint32_t type;
    std::string_view name;
  };
  const Case cases[] = {
      {0, "ответ эхо"},
      {3, "адресат недостижим"},
      {4, "Source Quench"},
      {5, "перенаправление"},
      {8, "запрос эхо"},
      {9, "Advertisement маршрутизатора"},
      {10, "Solicitation маршрутизатора"},
      {11, "время датаграммы вышло"},
      {12, "проблема с параметром датаграммы"},
      {13, "запрос метки времени"},
      {14, "ответ метки времени"},
      {15, "запрос информации"},
      {16, "ответ информации"},
      {17, "запрос маски адреса"},
      {18, "ответ маски адреса"},
      {1, "неизвестный или неверный тип сообщения ICMP"},
      {2, "неизвестный или неверный тип сообщения ICMP"},
      {6, "неизвестный или неверный тип сообщения ICMP"},
      {7, "неизвестный или неверный тип сообщения ICMP"},
      {19, "неизвестный или неверный тип сообщения ICMP"},
      {255, "неизвестный или неверный тип сообщения ICMP"},
      {0x10008, "неизвестный или неверный тип сообщения ICMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const CatalogueEntry* entry = FindString(IcmpTypeStringId(c.type));
    // Holds for the unnamed types too: they map to the id of the fallback string, not to a missing
    // one.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text, c.name);
  }
}

}  // namespace
}  // namespace kestrel::evtmsg
