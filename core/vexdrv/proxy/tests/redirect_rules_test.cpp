// The redirect rules of transparent mode in a network namespace of their
// own, with each rule program: where connections land while they are in
// place, and that nothing of them is left after they are taken away.
#include "vexdrv/proxy/redirect_rules.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "vexdrv/packet/tests/netns_pair.h"
#include "vexdrv/packet/tests/packet_sockets.h"
#include "vexdrv/proxy/original_destination.h"

namespace kestrel::vexdrv::proxy {

// Case names in the test listing.
void PrintTo(RuleTool tool, std::ostream* out) { *out << (tool == RuleTool::kNft ? "nft" : "iptables"); }

namespace {

using packet::test::kAddressA;
using packet::test::NetnsPair;
using packet::test::RunInNamespace;
using packet::test::RunTool;

// The namespace is the test's own: fixed ports and addresses meet nobody.
constexpr std::uint16_t kWebPort = 15080;
// Listed both as a port to redirect and as one of the proxy's own, to show that the exemption
// wins.
constexpr std::uint16_t kOwnPort = 15081;
constexpr std::uint16_t kTransparentPort = 15082;
constexpr std::uint16_t kTransparentPortIpv6 = 15083;
constexpr const char* kAddressA6 = "fd77::1";

// An IPv4 or IPv6 address from its text.
std::pair<sockaddr_storage, socklen_t> Endpoint(const char* text, std::uint16_t port) {
  // Zeroed as a whole, because the test compares an address built here byte by byte with the one
  // OriginalDestination reports.
  sockaddr_storage address{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return {address, sizeof v4};
  }
  // Reached when the text is not IPv4, so it has to be a valid IPv6 address.
  inet_pton(AF_INET6, text, &v6.sin6_addr);
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  // The length is that of the family's own structure, not of sockaddr_storage; bind, connect and
  // the later comparison all use it.
  return {address, sizeof v6};
}

// Gives an invalid descriptor when the address or port cannot be had, so callers check valid()
// before they connect.
base::UniqueFd ListenOn(const char* text, std::uint16_t port) {
  const auto [address, length] = Endpoint(text, port);
  base::UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // the port again, after a case before
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd.get(), 8) != 0) return {};
  return fd;
}

// A blocking connect, from a socket with the mark when it is not 0.
base::UniqueFd ConnectTo(const char* text, std::uint16_t port, std::uint32_t mark) {
  const auto [address, length] = Endpoint(text, port);
  base::UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The mark has to be set before the connect, because the rules judge a connection by its first
  // packet. Setting it takes network administration rights, which is one more way to get an
  // invalid descriptor here.
  if (mark != 0 && setsockopt(fd.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return {};
  return fd;
}

// Which of the listeners (by index) took the one connection made, -1 for none.
int Landed(const std::vector<int>& listeners, base::UniqueFd* accepted) {
  std::vector<pollfd> polled;
  for (const int fd : listeners) polled.push_back({fd, POLLIN, 0});
  // Waits up to two seconds; a timeout and a poll error both give -1. If several listeners were
  // ready, the lowest index would win, so callers make one connection at a time.
  if (poll(polled.data(), polled.size(), 2000) <= 0) return -1;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if (polled[i].revents & POLLIN) {
      // Accepting also takes the connection off the queue. Left there, it would make this listener
      // ready again in the next call and hide where the next connection went.
      accepted->Reset(accept4(listeners[i], nullptr, nullptr, SOCK_CLOEXEC));
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// What the rule programs list of the namespace's rules.
std::string Listed() {
  // Both kinds of rule program are asked whichever one is under test, so leftovers of either show
  // up in the text.
  std::string nft, iptables, ip6tables;
  RunTool({"nft", "list", "ruleset"}, &nft);
  RunTool({"iptables", "-w", "-t", "nat", "-S"}, &iptables);
  RunTool({"ip6tables", "-w", "-t", "nat", "-S"}, &ip6tables);
  return nft + iptables + ip6tables;
}

class RedirectRulesTest : public ::testing::TestWithParam<RuleTool> {
 protected:
  void SetUp() override {
    const std::string why = NetnsPair::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    // Only the nft cases are skipped when nft does not work; the iptables cases still run.
    if (GetParam() == RuleTool::kNft && !RunTool({"nft", "list", "ruleset"})) GTEST_SKIP() << "no working nft";
    pair_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(pair_->ok());
    // The "nodad" option skips duplicate address detection. Without it the address would be
    // tentative for a while and the listeners could not bind to it yet.
    ASSERT_TRUE(RunTool({"ip", "-n", pair_->a(), "addr", "add", std::string(kAddressA6) + "/64", "dev", "veth-a", "nodad"}));
  }

  std::unique_ptr<NetnsPair> pair_;  // its namespaces take every rule with them
};

TEST_P(RedirectRulesTest, RedirectAllButMarkedAndOwnConnectionsAndLeaveNothingBehind) {
  // Everything in this function runs inside the first namespace, so the rules, listeners and
  // connections all meet there.
  RunInNamespace(pair_->a(), [&] {
    RedirectRules rules;
    rules.ports = {kWebPort, kOwnPort};
    rules.to_port = kTransparentPort;
    rules.to_port_ipv6 = kTransparentPortIpv6;
    // The transparent ports are exempt as well as the proxy's ordinary port.
    rules.own_ports = {kOwnPort, kTransparentPort, kTransparentPortIpv6};
    rules.mark = kUpstreamMark;
    // The second install stands for a start after a crash: one set of rules.
    ASSERT_EQ(InstallRedirectRules(GetParam(), rules), err::kSuccess);
    ASSERT_EQ(InstallRedirectRules(GetParam(), rules), err::kSuccess);
    const std::string listed = Listed();
    // One nft table of the "inet" family serves IPv4 and IPv6 together, while iptables and
    // ip6tables each need their own jump into the chain.
    if (GetParam() == RuleTool::kNft)
      EXPECT_EQ(Count(listed, "table inet kestrel_proxy"), 1u) << listed;
    else
      EXPECT_EQ(Count(listed, "-A OUTPUT -j KESTREL_PROXY"), 2u) << "IPv4 and IPv6: " << listed;

    struct Family {
      const char* loopback;
      std::uint16_t transparent_port;
      const char* address;
    };
    // A redirected connection made on the same machine arrives at the loopback address, so the
    // transparent listener sits there, while the other two listen on the address the client asks
    // for.
    const Family families[] = {{"127.0.0.1", kTransparentPort, kAddressA}, {"::1", kTransparentPortIpv6, kAddressA6}};
    for (const Family& family : families) {
      SCOPED_TRACE(family.address);
      const base::UniqueFd transparent = ListenOn(family.loopback, family.transparent_port);
      const base::UniqueFd web = ListenOn(family.address, kWebPort);
      const base::UniqueFd own = ListenOn(family.address, kOwnPort);
      ASSERT_TRUE(transparent.valid() && web.valid() && own.valid());
      // The order fixes what Landed returns: 0 for the transparent port, 1 for the web port, 2 for
      // the proxy's own port.
      const std::vector<int> listeners = {transparent.get(), web.get(), own.get()};

      base::UniqueFd accepted;
      const base::UniqueFd plain = ConnectTo(family.address, kWebPort, 0);
      ASSERT_TRUE(plain.valid());
      ASSERT_EQ(Landed(listeners, &accepted), 0) << "a plain connection is redirected";
      sockaddr_storage original{};
      socklen_t length = 0;
      // Asked of the accepted socket before the next Landed call replaces it. The client connected
      // to the web port, and that address must come back although the connection arrived at the
      // transparent port.
      ASSERT_TRUE(OriginalDestination(accepted.get(), &original, &length));
      const auto [expected, expected_length] = Endpoint(family.address, kWebPort);
      // Checked first, so that the comparison below covers a complete address of the right family.
      ASSERT_EQ(length, expected_length);
      EXPECT_EQ(std::memcmp(&original, &expected, length), 0) << "where it was headed";

      // Without this exemption the proxy's connections to the real server would be redirected back
      // to the proxy.
      const base::UniqueFd marked = ConnectTo(family.address, kWebPort, kUpstreamMark);
      ASSERT_TRUE(marked.valid());
      EXPECT_EQ(Landed(listeners, &accepted), 1) << "the proxy's own connection goes where it was headed";
      const base::UniqueFd to_own = ConnectTo(family.address, kOwnPort, 0);
      ASSERT_TRUE(to_own.valid());
      EXPECT_EQ(Landed(listeners, &accepted), 2) << "a listed port of the proxy's own is not redirected";
    }

    // Removal is not told which program installed the rules.
    RemoveRedirectRules();
    const std::string left = Listed();
    // Both spellings are searched for: the nft table is named in small letters, the iptables chain
    // in capitals.
    EXPECT_EQ(left.find("kestrel"), std::string::npos) << left;
    EXPECT_EQ(left.find("KESTREL"), std::string::npos) << left;
    // The loop's listeners closed with their scope, so both ports are bound anew. There are only
    // two listeners now, and index 1 is still the web port.
    const base::UniqueFd transparent = ListenOn("127.0.0.1", kTransparentPort);
    const base::UniqueFd web = ListenOn(kAddressA, kWebPort);
    ASSERT_TRUE(transparent.valid() && web.valid());
    const base::UniqueFd after = ConnectTo(kAddressA, kWebPort, 0);
    ASSERT_TRUE(after.valid());
    base::UniqueFd accepted;
    EXPECT_EQ(Landed({transparent.get(), web.get()}, &accepted), 1) << "without the rules nothing is redirected";
  });
}

// Test names may hold only letters, digits and underscores, so the tools get plain names here.
INSTANTIATE_TEST_SUITE_P(EachTool, RedirectRulesTest, ::testing::Values(RuleTool::kNft, RuleTool::kIptables),
                         [](const auto& info) { return info.param == RuleTool::kNft ? "Nft" : "Iptables"; });

}  // namespace
}  // namespace kestrel::vexdrv::proxy
