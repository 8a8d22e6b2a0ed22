// Keys and value names of the "FirewallObjects" tree, machine scope, below
// the settings root ("Software\ZVN\VEX\").
//
//   IPFilterRules\Rule<n>     one rule, n its position from 0
//   IPHosts\<name>            IPHostname, IPAddress or IPAddressList1..
//   IPRanges\<name>           IPRangeBeginning, IPRangeEnding
//   IPNetworks\<name>         IPNetworkAddress, IPNetworkMask
//   IPGroups\<name>           IPGroupList1.. (names of address objects and groups)
//   Services\<name>           ServiceList1.. or ServiceRangeBeginning, ServiceRangeEnding
//   Applications\<name>       ApplicationList1.. (executable paths)
//   ActivationTimes\Rule<n>   FilterActivationTime, FilterExpirationTime (8 bytes,
//                             only when non-zero), then <Day>BeginTime, <Day>EndTime
//                             for Sun .. Sat, 8 bytes each
// Numbers are REG_DWORD, texts REG_SZ, times REG_BINARY little-endian.
#pragma once

namespace kestrel::firewall::tree {

inline constexpr char kRoot[] = "FirewallObjects";
inline constexpr char kRules[] = "IPFilterRules";
inline constexpr char kHosts[] = "IPHosts";
inline constexpr char kRanges[] = "IPRanges";
inline constexpr char kNetworks[] = "IPNetworks";
inline constexpr char kGroups[] = "IPGroups";
inline constexpr char kServices[] = "Services";
inline constexpr char kApplications[] = "Applications";
inline constexpr char kActivationTimes[] = "ActivationTimes";
inline constexpr char kRulePrefix[] = "Rule";

inline constexpr char kRuleDescription[] = "RuleDescription";
inline constexpr char kRuleNumber[] = "RuleNumber";
inline constexpr char kRuleInUse[] = "RuleInUse";
inline constexpr char kRuleAction[] = "RuleAction";
inline constexpr char kRuleProtocol[] = "RuleProtocol";
inline constexpr char kRuleDirection[] = "RuleDirection";
inline constexpr char kRuleLogging[] = "RuleLogging";
inline constexpr char kRuleLoggingThreshold[] = "RuleLoggingThreshold";
inline constexpr char kRuleLocalIPObject[] = "RuleLocalIPObject";
inline constexpr char kRuleLocalServiceObject[] = "RuleLocalServiceObject";
inline constexpr char kRuleRemoteIPObject[] = "RuleRemoteIPObject";
inline constexpr char kRuleRemoteServiceObject[] = "RuleRemoteServiceObject";
inline constexpr char kRuleApplicationObject[] = "RuleApplicationObject";
inline constexpr char kRuleActivationTimesObject[] = "RuleActivationTimesObject";

inline constexpr char kIPHostname[] = "IPHostname";
inline constexpr char kIPAddress[] = "IPAddress";
inline constexpr char kIPAddressList[] = "IPAddressList";
inline constexpr char kIPRangeBeginning[] = "IPRangeBeginning";
inline constexpr char kIPRangeEnding[] = "IPRangeEnding";
inline constexpr char kIPNetworkAddress[] = "IPNetworkAddress";
inline constexpr char kIPNetworkMask[] = "IPNetworkMask";
inline constexpr char kIPGroupList[] = "IPGroupList";
inline constexpr char kServiceList[] = "ServiceList";
inline constexpr char kServiceRangeBeginning[] = "ServiceRangeBeginning";
inline constexpr char kServiceRangeEnding[] = "ServiceRangeEnding";
inline constexpr char kApplicationList[] = "ApplicationList";
inline constexpr char kFilterActivationTime[] = "FilterActivationTime";
inline constexpr char kFilterExpirationTime[] = "FilterExpirationTime";

// <Day>BeginTime and <Day>EndTime, Sunday first.
inline constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Longest texts read back: names of subkeys and references, rule names, paths.
inline constexpr unsigned kMaxName = 127;
inline constexpr unsigned kMaxRuleName = 255;
inline constexpr unsigned kMaxPath = 259;

}  // namespace kestrel::firewall::tree
