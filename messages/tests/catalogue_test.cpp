/*
 * Pins the message and string catalogue as a whole: which ids exist, how the stored texts are
 * formed, what selected messages and the full string table say, and how many inserts each message
 * takes. The tests read the catalogue both through its entries and through the EvtMsg functions,
 * so the two views must agree. Several tables here depend on the same totals, 197 messages and 238
 * strings, and a new entry has to be added to each of them. Insert counts are found by running the
 * formatter on marked arguments rather than by parsing the texts.
 */
#include "messages/catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messages/evtmsg.h"
#include "msgformat/format_message.h"

namespace kestrel::evtmsg {
namespace {

// Takes off one break at most and leaves the breaks inside a text alone; a text without a final
// break comes back unchanged. The result is a view into `stored`, so it lives only as long as that
// storage.
std::string_view WithoutFinalBreak(std::string_view stored) {
  return stored.ends_with("\r\n") ? stored.substr(0, stored.size() - 2) : stored;
}

// True when `text` is well-formed UTF-8 (no stray or truncated sequences).
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // The cast matters where char is signed: a Cyrillic lead byte such as 0xD0 would otherwise be
    // negative and pass as ASCII.
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the sequence length: 0xD0 >> 5 is 6, so two bytes. A
    // continuation byte in lead position, such as 0x9D, matches no pattern and gets length 0.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                             : (lead >> 3) == 0x1E ? 4 : 0;
    // Length 0 has to be refused here, since the loop would never advance on it. The bounds check
    // also keeps the reads below inside `text`.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      // Each following byte must have the form 10xxxxxx, which the mask reduces to 0x80.
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(CatalogueContents, CountsMessagesAndStrings) {
  EXPECT_EQ(Messages().size(), 197u);
  EXPECT_EQ(Strings().size(), 238u);
  // The EvtMsg counts must match the entry lists they stand for.
  EXPECT_EQ(EvtMsgMessageCount(), 197u);
  EXPECT_EQ(EvtMsgStringCount(), 238u);
}

TEST(CatalogueContents, EveryIdGroupIsCompleteAndNothingLiesBetween) {
  struct Group {
    std::uint32_t first;
    std::uint32_t last;
  };
  // Inclusive id ranges. Their sizes 1 + 5 + 76 + 73 + 6 + 31 + 4 + 1 add up to the 197 messages.
  const Group groups[] = {{0, 0},       {900, 904},   {1000, 1075}, {1100, 1172},
                          {1200, 1205}, {1300, 1330}, {1400, 1403}, {10000, 10000}};
  std::size_t listed = 0;
  for (const Group& g : groups) {
    for (std::uint32_t id = g.first; id <= g.last; ++id) {
      SCOPED_TRACE(id);
      const CatalogueEntry* entry = FindMessage(id);
      // ASSERT rather than EXPECT, because the lines below dereference the entry.
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->id, id);
      // Both sides are char pointers, so this compares addresses: the function must hand out the
      // stored text itself, and an equal copy elsewhere would fail.
      EXPECT_EQ(EvtMsgMessageText(id), entry->text.data());
      ++listed;
    }
  }
  // Every id in the ranges was found, so equal totals mean that no entry lies outside them.
  EXPECT_EQ(listed, Messages().size());

  // The ids just outside each range, where an off-by-one in a lookup would show, and the largest
  // 32-bit value.
  for (std::uint32_t id : {1u, 899u, 905u, 999u, 1076u, 1099u, 1173u, 1199u, 1206u, 1299u,
                           1331u, 1399u, 1404u, 9999u, 10001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(FindMessage(id), nullptr);
    EXPECT_EQ(EvtMsgMessageText(id), nullptr);
  }
  // Strings have an id space of their own: 1100 is a message but no string, while 1000 is both.
  // 807, 1010, 1754 and 2816 come directly after the end of a run.
  for (std::uint32_t id : {0u, 799u, 807u, 1010u, 1100u, 1754u, 1800u, 2600u, 2816u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(FindString(id), nullptr);
    EXPECT_EQ(EvtMsgStringText(id), nullptr);
  }
}

TEST(CatalogueContents, MessagesEndInOneLineBreakAndUseOnlyCrLfBetweenLines) {
  for (const CatalogueEntry& m : Messages()) {
    SCOPED_TRACE(m.id);
    // Must hold before the loop below, which reads the byte after each CR; with a final LF
    // assured, that read stays inside the text.
    ASSERT_TRUE(m.text.ends_with("\r\n"));
    const std::string_view body = WithoutFinalBreak(m.text);
    EXPECT_FALSE(body.empty());
    // Catches a doubled final break: "text\r\n\r\n" still ends in LF once one break is removed.
    EXPECT_FALSE(body.ends_with('\n') || body.ends_with('\r'));
    for (std::size_t i = 0; i < m.text.size(); ++i) {
      if (m.text[i] == '\r') {
        EXPECT_EQ(m.text[i + 1], '\n') << "at byte " << i;
      } else if (m.text[i] == '\n') {
        EXPECT_EQ(m.text[i - 1], '\r') << "at byte " << i;
      }
    }
    EXPECT_TRUE(IsUtf8(m.text));
    // Reads one byte past the view on purpose. EvtMsgMessageText gives out a bare pointer without
    // a length, so the storage itself has to end in NUL.
    EXPECT_EQ(m.text.data()[m.text.size()], '\0');
  }
  for (const CatalogueEntry& s : Strings()) {
    SCOPED_TRACE(s.id);
    // Empty is refused, but a single space is a valid string: 802 is exactly that.
    EXPECT_FALSE(s.text.empty());
    EXPECT_TRUE(IsUtf8(s.text));
    // Strings are single-line pieces without a percent sign, unlike messages, so one that is
    // passed as an insert adds neither a line break nor an escape to the message.
    EXPECT_EQ(s.text.find_first_of("\r\n%"), std::string_view::npos);
    EXPECT_EQ(s.text.data()[s.text.size()], '\0');
  }
}

// The texts that other components and readers depend on, as the system words
// them (without the stored final line break).
TEST(CatalogueContents, GivenMessagesAreWordForWord) {
  struct Case {
    std::uint32_t id;
    std::string_view text;
  };
  // Spacing is part of the wording: 902 ends in a space and 1055 has runs of spaces. Only the
  // final break is stripped before comparing, so the inner breaks of 1055 are written out here.
  const Case cases[] = {
      {0, "НУЛЕВОЙ ID события"},
      {900, "Неверный источник %1 указан для события %2."},
      {901, "Невозможно запротоколировать событие %1 из источника %2 - событие слишком велико."},
      {902, "Неверный тип %1 указан в событии %2 из источника %3. "},
      {903, "Проверка события, сообщение № %1, номер события %2."},
      {904, "Неверный ID события %1 указанный из источника %2, тип %3."},
      {1053, "%1"},
      {1054, "Ошибка - %1"},
      {1055, "Удален  %1\r\nиз    %2\r\nпоскольку %3"},
      {1060, "%1"},
      {1101, "Брандмауэр включен.  Он обработал в сумме %1 правил"},
      {1144, "Брандмауэр не включен"},
      {1145, "Режим интерактивного обучения включен"},
      {1146, "Режим интерактивного обучения отключен"},
      {1201, "Фильтрация NDIS включена"},
      {1202, "Входящие фрагменты IP блокируются."},
      {1204, "Входящие пакеты IGMP блокируются."},
      {1300, "VexServ запущен как служба Windows NT."},
      {1301, "VexServ запущен как служба Windows95/98."},
      {1302, "%1"},
      {1329, "VexServ остановлен как служба Windows 95/98."},
      {1330, "VexServ остановлен как служба Windows NT."},
      {10000, "Подключение:  %1: %2  %3  %4: %5,  %6 байт отправлено,  %7 байт принято,  %8 времени (примерно)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const CatalogueEntry* entry = FindMessage(c.id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(WithoutFinalBreak(entry->text), c.text);
  }
}

TEST(CatalogueContents, StringTableIsWordForWord) {
  // Runs of consecutive ids, each from its first id.
  struct Run {
    std::uint32_t first;
    std::vector<std::string_view> texts;
  };
  // The position in a run gives the id, so the third text of the run at 1600 is string 1602.
  // Inserting a text in the middle moves all later ones of that run; a gap in the ids needs a new
  // run.
  const Run runs[] = {
      {800, {"<ноль>", "<неверный параметр>", " ", "<не действителен>", "<нет данных>", "на", "c"}},
      {1000, {"подкючение", "отключение", "ошибка", "Receive", "Receive Datagram",
          "Receive Expedited", "Send Possible", "Chained Receive", "Chained Receive Datagram",
          "Chained Receive Expedited"}},
      {1101, {"BroadcastAddress", "ProviderInfo", "AddressInfo", "ConnectionInfo",
          "ProviderStatistics", "DatagramInfo", "DataLinkAddress", "NetworkAddress",
          "MaxDatagramInfo"}},
      {1200, {"AdapterStatus"}},
      {1300, {"SessionStatus"}},
      {1500, {"AddressAlreadyAssociated", "AddressAlreadyExists", "AddressClosed",
          "AddressNotAssociated", "BufferOverflow", "BufferTooSmall", "Cancelled",
          "ConnectionAborted", "ConnectionActive", "ConnectionInvalid", "ConnectionRefused",
          "ConnectionReset", "DataNotAccepted", "GracefulDisconnect", "HostUnreachable",
          "IoTimeout", "InsufficientResources", "InvalidAddress", "InvalidAddressComponent",
          "InvalidDeviceRequest", "InvalidDeviceState", "InvalidParameter",
          "MoreProcessingRequired", "NetworkUnreachable", "Pending", "PortUnreachable",
          "ProtocolUnreachable", "RequestAborted", "Success", "TooManyAddresses",
          "UnknownStatusCode"}},
      {1600, {"AddressTypeUnspec", "AddressTypeUnix", "AddressTypeIP", "AddressTypeImplink",
          "AddressTypePup", "AddressTypeChaos", "AddressTypeIPX", "AddressTypeNbs",
          "AddressTypeEcma", "AddressTypeDatakit", "AddressTypeCcitt", "AddressTypeSNA",
          "AddressTypeDecnet", "AddressTypeDli", "AddressTypeLat", "AddressTypeHylink",
          "AddressTypeAppletalk", "AddressTypeNetbios", "AddressType8022", "AddressTypeOsiTsap",
          "AddressTypeNetone", "AddressTypeVns", "AddressTypeNetbiosEx"}},
      {1700, {"Disconnect_Wait", "Disconnect_Abort", "Disconnect_Release"}},
      {1750, {"IP", "UDP", "TCP", "RawIP"}},
      {1755, {"Unknown"}},
      {1770, {"Address", "Connection", "Control Channel", "Context"}},
      {1801, {"Beep", "Cdrom", "Cdrom File System", "Controller", "Datalink", "Dfs", "Disk",
          "Disk File System", "File System", "Inport Port", "Keyboard", "Mailslot", "Midi In",
          "Midi Out", "Mouse", "Multi Unc Provider", "Named Pipe", "Network", "Network Browser",
          "Network File System", "Null", "Parallel Port", "Physical Netcard", "Printer", "Scanner",
          "Serial Mouse Port", "Serial Port", "Screen", "Sound", "Streams", "Tape",
          "Tape File System", "Transport", "Unknown", "Video", "Virtual Disk", "Wave In",
          "Wave Out", "8042 Port", "Network Redirector", "Battery", "Bus Extender", "Modem", "Vdm",
          "Mass Storage"}},
      {1900, {"Buffered", "InDirect", "OutDirect", "Neither"}},
      {2000, {"Any", "Read", "Write", "ReadWrite"}},
      {2100, {"Generic_Entity", "CO_TL_Entity", "CL_TL_Entity", "ER_Entity", "CO_NL_Entity",
          "CL_NL_Entity", "AT_Entity", "IF_Entity", "Unknown_Entity"}},
      {2150, {"CO_TL_NBF", "CO_TL_SPX", "CO_TL_TCP", "CO_TL_SPP", "CL_TL_NBF", "CL_TL_UDP",
          "ER_ICMP", "CL_NL_IPX", "CL_NL_IP", "AT_Arp", "AT_Null", "IF_Generic", "IF_Mib"}},
      {2200, {"ClassGeneric", "ClassProtocol", "ClassImplementation", "ClassUnknown"}},
      {2220, {"TypeProvider", "TypeAddressObject", "TypeConnection", "TypeUnknown"}},
      {2300, {"TR", "FG", "BC", "MC", "PT", "NL", "EX", "PK", "NR", "LA", "EM", "DL"}},
      {2350, {">>", "<<", "->", "<-"}},
      {2400, {"Receive IRP", "Receive Buffer(In)", "Receive Buffer(Out)"}},
      {2500, {"Status_Connect_Allow", "Status_Connect_Allow_Filter", "Status_Connect_Reject",
          "Status_Datagram_Allow", "Status_Datagram_Reject"}},
      {2605, {"EX", "PT", "NR", "NB"}},
      {2700, {"Unable to allocate memory", "Unable to parse type object from section header",
          "Unable to parse type object from section header", "IPHosts", "IPNetworks", "IPRanges",
          "IPGroups", "служб", "раз", "общий", "неизвестный тип объекта IP", "приложений",
          "В этот раз пользователь решил",
          "Запускается ассистент по правилам.  Настоящее действие по умолчанию -", "разрешить",
          "блокировать", "Пользователь создал правило"}},
      {2800, {"ответ эхо", "адресат недостижим", "Source Quench", "перенаправление", "запрос эхо",
          "Advertisement маршрутизатора", "Solicitation маршрутизатора", "время датаграммы вышло",
          "проблема с параметром датаграммы", "запрос метки времени", "ответ метки времени",
          "запрос информации", "ответ информации", "запрос маски адреса", "ответ маски адреса",
          "неизвестный или неверный тип сообщения ICMP"}},
  };
  std::size_t listed = 0;
  for (const Run& run : runs) {
    for (std::uint32_t k = 0; k < run.texts.size(); ++k) {
      SCOPED_TRACE(run.first + k);
      const char* text = EvtMsgStringText(run.first + k);
      ASSERT_NE(text, nullptr);
      // Building the view from the bare pointer measures up to the NUL, so text left over after
      // the expected wording fails too.
      EXPECT_EQ(std::string_view(text), run.texts[k]);
      ++listed;
    }
  }
  // Ties the runs to the total checked in CountsMessagesAndStrings: a string added to the
  // catalogue needs a place in a run and a new total in both tests.
  EXPECT_EQ(listed, 238u);
}

// The number of inserts `text` expects: the fewest arguments the formatter
// accepts for it. Each argument is marked so that every one can be found.
std::size_t InsertCount(std::string_view text, std::string* filled) {
  constexpr std::size_t kMostArguments = 48;  // what event formatting can pass
  std::vector<std::string> marks;
  for (std::size_t n = 0; n <= kMostArguments; ++n) {
    // Rebuilt on every pass, because push_back may move the strings in `marks` and leave older
    // views dangling.
    const std::vector<std::string_view> args(marks.begin(), marks.end());
    if (msgformat::FillInserts(text, args, 4096, *filled) == err::kSuccess) return n;
    marks.push_back("<" + std::to_string(n + 1) + ">");
  }
  // One above the limit tells the caller that no number of arguments was accepted.
  return kMostArguments + 1;
}

TEST(CatalogueInserts, EveryMessageUsesEachOfItsInserts) {
  for (const CatalogueEntry& m : Messages()) {
    SCOPED_TRACE(m.id);
    std::string filled;
    const std::size_t count = InsertCount(m.text, &filled);
    // Stops at the out-of-range result 49, for which `filled` holds no usable text.
    ASSERT_LE(count, 48u);
    std::size_t marks = 0;
    for (std::size_t n = 1; n <= count; ++n) {
      // The closing bracket keeps <1> from matching inside <10>.
      const std::string mark = "<" + std::to_string(n) + ">";
      std::size_t uses = 0;
      // Counts every occurrence, since a text may use the same insert more than once and each use
      // has its own percent sign.
      for (std::size_t at = filled.find(mark); at != std::string::npos;
           at = filled.find(mark, at + 1)) {
        ++uses;
      }
      // A skipped number shows here: with %1 and %3 alone the count is 3, but <2> never appears.
      EXPECT_GE(uses, 1u) << "insert " << n << " unused";
      marks += uses;
    }
    // Stored texts carry no other escapes: every "%" starts an insert.
    std::size_t percents = 0;
    // Adds one for each percent sign, so %10 counts once, like its mark <10>. An escape that puts
    // no argument in the text would make the percent signs outnumber the marks.
    for (char c : m.text) percents += c == '%';
    EXPECT_EQ(percents, marks);
  }
}

// How many argument texts each message's reporter passes. The counts of the
// HTTP filter (1053-1056, 1060), the packet filter (1200-1205), the alert
// threads (1302), the connection log (10000), the event log's own complaints
// and the rule decisions are fixed by those components; the others are the
// catalogue's contract with their reporters.
TEST(CatalogueInserts, EachMessageTakesWhatItsReporterPasses) {
  struct Count {
    std::size_t inserts;
    std::vector<std::uint32_t> ids;
  };
  // Grouped by insert count, each message under exactly one. The decision ids alternate for TCP
  // and UDP: 1120 without the local line is under 6, and 1121, which adds an address and a port,
  // is under 8. The ICMP decisions 1147 to 1152 are under 7.
  const Count counts[] = {
      {0, {0, 1075, 1100, 1110, 1111, 1112, 1113, 1144, 1145, 1146, 1170, 1171, 1172, 1200, 1201,
           1202, 1204, 1300, 1301, 1304, 1306, 1307, 1326, 1329, 1330, 1400, 1401}},
      {1, {1053, 1054, 1056, 1060, 1067, 1068, 1070, 1072, 1073, 1074, 1101, 1102, 1106, 1107,
           1109, 1115, 1118, 1119, 1159, 1160, 1164, 1165, 1169, 1302, 1303, 1305, 1308, 1312,
           1315, 1316, 1317, 1318, 1319, 1324, 1325, 1327, 1328, 1402, 1403}},
      {2, {900, 901, 903, 1002, 1008, 1069, 1071, 1103, 1104, 1105, 1117, 1153, 1154, 1155, 1156,
           1157, 1161, 1162, 1163, 1166, 1167, 1168, 1205, 1309, 1310, 1311, 1320, 1322}},
      {3, {902, 904, 1000, 1001, 1003, 1006, 1009, 1011, 1022, 1024, 1027, 1032, 1048, 1052, 1055,
           1064, 1065, 1066, 1114, 1116, 1158, 1203, 1313, 1314, 1321, 1323}},
      {4, {1010, 1012, 1013, 1014, 1017, 1018, 1020, 1021, 1025, 1026, 1028, 1029, 1031, 1033,
           1036, 1038, 1043, 1045, 1047, 1108}},
      {5, {1004, 1005, 1007, 1015, 1016, 1023, 1030, 1035, 1037, 1039, 1041, 1046, 1057, 1059,
           1063}},
      {6, {1019, 1049, 1050, 1051, 1058, 1120, 1122, 1124, 1126, 1128, 1130, 1132, 1134, 1136,
           1138, 1140, 1142}},
      {7, {1034, 1040, 1061, 1062, 1147, 1148, 1149, 1150, 1151, 1152}},
      {8, {1042, 1044, 1121, 1123, 1125, 1127, 1129, 1131, 1133, 1135, 1137, 1139, 1141, 1143,
           10000}},
  };
  // Collects the ids so that one listed under two counts is reported, and so that the final size
  // counts distinct messages.
  std::set<std::uint32_t> seen;
  for (const Count& c : counts) {
    for (std::uint32_t id : c.ids) {
      SCOPED_TRACE(id);
      EXPECT_TRUE(seen.insert(id).second) << "listed twice";
      const CatalogueEntry* entry = FindMessage(id);
      ASSERT_NE(entry, nullptr);
      std::string filled;
      // An exact match is required: a text that needs fewer arguments than listed fails just as
      // one that needs more.
      EXPECT_EQ(InsertCount(entry->text, &filled), c.inserts);
    }
  }
  // Each listed id was found in the catalogue, so equal sizes mean that no message is without an
  // agreed count.
  EXPECT_EQ(seen.size(), Messages().size());
}

}  // namespace
}  // namespace kestrel::evtmsg
