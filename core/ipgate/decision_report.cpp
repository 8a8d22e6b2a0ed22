/*
 * Turns a rule's match into a log event and a dashboard notice. Both start from the same
 * DecisionFacts and pick their message by protocol, direction, action and whether a local address
 * is known. The event passes its values on as typed arguments, while the notice carries text that
 * is filled in here. The two value lists must keep the same order and the same cases, or the log
 * and the dashboard would disagree about one decision.
 */
#include "ipgate/decision_report.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "coredriver/alert_record.h"
#include "messages/catalogue.h"
#include "messages/rule_decisions.h"
#include "msgformat/format_message.h"

namespace kestrel::ipgate {

namespace {

// Argument types of an event.
constexpr unsigned kArgEnd = 0;
// Each type except kArgEnd is followed by one value in the variable argument list; kArgEnd closes
// the list.
constexpr unsigned kArgAddress = 1;
constexpr unsigned kArgText = 3;
constexpr unsigned kArgNumber = 4;
constexpr unsigned kArgStringId = 6;
constexpr unsigned kArgPort = 13;

constexpr std::uint32_t kMessageEnabled = 1101;
constexpr std::uint32_t kMessageDisabled = 1144;
constexpr std::uint32_t kMessageLearningOn = 1145;
constexpr std::uint32_t kMessageLearningOff = 1146;

bool Icmp(const fwfilter::ConnectionRecord& r) { return r.protocol == evtmsg::kProtocolIcmp; }
// Chooses the message as well as its arguments, so all places that build a list must ask here. A
// zero local address counts as unknown.
bool LocalSide(const fwfilter::ConnectionRecord& r) { return !Icmp(r) && r.local_address != 0; }

// The ICMP type travels in a port field, on the side where IcmpFilter puts it.
std::uint32_t IcmpType(const fwfilter::ConnectionRecord& r) {
  return (r.direction == evtmsg::kDirectionInbound ? r.local_port : r.remote_port) & 0xFFFF;
}

// The length is bounded by the array, so a path that fills it without a final zero is not read
// past its end.
std::string ProcessName(const fwfilter::ConnectionRecord& r) {
  const std::string path(r.path, strnlen(r.path, sizeof(r.path)));
  return path.empty() ? std::string(fwfilter::kNoApplication) : path;
}

std::string Dotted(std::uint32_t transmission) {
  return std::to_string(transmission & 0xFF) + "." + std::to_string((transmission >> 8) & 0xFF) + "." +
         std::to_string((transmission >> 16) & 0xFF) + "." + std::to_string(transmission >> 24);
}

// 0 stands for a decision without a message; ReportDecision then writes nothing.
std::uint32_t MessageId(const DecisionFacts& f) {
  const auto id = evtmsg::RuleDecisionMessageId(f.record->protocol, f.record->direction, f.action,
                                                LocalSide(*f.record));
  return id.value_or(0);
}

}  // namespace

void ReportState(const CoreLinks& links, bool enabled, bool learning, std::int32_t rules) {
  if (!links.report_event) return;
  if (!enabled) {
    links.report_event(kFirewallLog, kIpFilterSource, kMessageDisabled, kTypeInfo, kArgEnd);
    return;
  }
  links.report_event(kFirewallLog, kIpFilterSource, kMessageEnabled, kTypeInfo, kArgNumber,
                     static_cast<unsigned>(rules), kArgEnd);
  links.report_event(kFirewallLog, kIpFilterSource, learning ? kMessageLearningOn : kMessageLearningOff,
                     kTypeInfo, kArgEnd);
}

void ReportDecision(const CoreLinks& links, const DecisionFacts& f) {
  const std::uint32_t id = MessageId(f);
  if (!links.report_event || id == 0) return;
  const fwfilter::ConnectionRecord& r = *f.record;
  const std::uint32_t type = f.action == evtmsg::kActionBlock ? kTypeRemoved : kTypeInfo;
  // Kept in a local because the event takes a bare pointer, which must stay valid through the
  // call.
  const std::string process = ProcessName(r);
  const char* name = f.rule_name->c_str();
  const auto position = static_cast<unsigned>(f.position);
  // The ICMP type goes out as a string id here, while DecisionText looks the name up itself.
  if (Icmp(r)) {
    links.report_event(kFirewallLog, kIpFilterSource, id, type, kArgText, name, kArgNumber, position, kArgNumber,
                       f.matches, kArgAddress, r.remote_address, kArgNumber, f.icmp_code, kArgStringId,
                       evtmsg::IcmpTypeStringId(IcmpType(r)), kArgText, process.c_str(), kArgEnd);
  } else if (LocalSide(r)) {
    links.report_event(kFirewallLog, kIpFilterSource, id, type, kArgText, name, kArgNumber, position, kArgNumber,
                       f.matches, kArgAddress, r.local_address, kArgPort, r.local_port & 0xFFFF, kArgAddress,
                       r.remote_address, kArgPort, r.remote_port & 0xFFFF, kArgText, process.c_str(), kArgEnd);
  } else {
    // Without a local side its address and port are left out, not sent as zeros: the remote
    // address is then the fourth value instead of the sixth.
    links.report_event(kFirewallLog, kIpFilterSource, id, type, kArgText, name, kArgNumber, position, kArgNumber,
                       f.matches, kArgAddress, r.remote_address, kArgPort, r.remote_port & 0xFFFF, kArgText,
                       process.c_str(), kArgEnd);
  }
}

std::string DecisionText(const DecisionFacts& f) {
  const evtmsg::CatalogueEntry* message = evtmsg::FindMessage(MessageId(f));
  if (!message) return {};
  const fwfilter::ConnectionRecord& r = *f.record;
  std::vector<std::string> texts = {*f.rule_name, std::to_string(f.position), std::to_string(f.matches)};
  if (LocalSide(r)) {
    texts.push_back(Dotted(r.local_address));
    texts.push_back(std::to_string(r.local_port & 0xFFFF));
  }
  texts.push_back(Dotted(r.remote_address));
  if (Icmp(r)) {
    texts.push_back(std::to_string(f.icmp_code));
    const evtmsg::CatalogueEntry* type_name = evtmsg::FindString(evtmsg::IcmpTypeStringId(IcmpType(r)));
    // An unnamed type still adds an empty text, so that the process name after it keeps its place.
    texts.emplace_back(type_name ? type_name->text : std::string_view());
  } else {
    texts.push_back(std::to_string(r.remote_port & 0xFFFF));
  }
  texts.push_back(ProcessName(r));
  // Made only after the last push_back: a growing vector moves its strings and would leave the
  // views dangling.
  const std::vector<std::string_view> args(texts.begin(), texts.end());
  std::string out;
  // Leaves space for the record's leading bytes and the final zero within the alert data limit.
  constexpr std::size_t kRoom = coredriver::kAlertDataLimit - kNoticeTextOffset - 1;
  if (msgformat::FillInserts(message->text, args, kRoom, out) != err::kSuccess) return {};
  return std::string(msgformat::TrimTrailingLineBreaks(out));
}

void NotifyDecision(const CoreLinks& links, const DecisionFacts& f) {
  if (!links.raise_alert) return;
  const std::string text = DecisionText(f);
  if (text.empty()) return;
  // The record's size and path lead, as in a question; the text follows.
  std::vector<std::uint8_t> data(kNoticeTextOffset + text.size() + 1, 0);
  std::memcpy(data.data(), f.record, kNoticeTextOffset);
  // The buffer starts zeroed and is one byte longer than the text, which ends it with a zero: 40
  // characters make 260 + 40 + 1 = 301 bytes.
  std::memcpy(data.data() + kNoticeTextOffset, text.data(), text.size());
  // The result is ignored because the verdict does not depend on the notice being shown.
  links.raise_alert(kFirewallDevice, coredriver::kAlertKindNotice, kNoticeDecision, 0, 0, 0, nullptr,
                    static_cast<std::uint32_t>(data.size()), data.data());
}

}  // namespace kestrel::ipgate
