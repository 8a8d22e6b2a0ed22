// A core with the HTTP filter and its configuration plugged in, and the
// registry writes of the "HTTPConfig" tree that the cases start from.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "pagesift/config_hooks.h"
#include "pagesift/driver_state.h"
#include "pagesift/tests/pagesift_fixture.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift::test {

inline std::string SiteKey(const std::string& site) { return std::string(kSitesKey) + "\\" + site; }
inline std::string BlockKey(const std::string& site) { return SiteKey(site) + "\\Block"; }

inline void WriteNumber(const std::string& key, const std::string& name, std::uint32_t value) {
  ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, key.c_str(), name.c_str(), value));
}
inline void WriteText(const std::string& key, const std::string& name, const std::string& text) {
  ASSERT_TRUE(settings::SettingsWriteString(settings::ScopeMachine, key.c_str(), name.c_str(), text.c_str()));
}
inline void WriteBytes(const std::string& key, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  ASSERT_TRUE(settings::SettingsWriteBinary(settings::ScopeMachine, key.c_str(), name.c_str(), bytes.data(),
                                            static_cast<std::uint32_t>(bytes.size())));
}
inline void DeleteKey(const std::string& key) { settings::SettingsDeleteTree(settings::ScopeMachine, key.c_str()); }

// A connection record that only the site lookup sees.
struct LoneScb {
  explicit LoneScb(const std::string& host) {
    std::memset(&scb, 0, sizeof(scb));
    std::snprintf(scb.url, sizeof(scb.url), "http://%s", host.c_str());
  }
  HttpScb scb;
};

class ConfigTest : public PagesiftTest {
 protected:
  void Start() {
    UseConfig(Hooks());
    Load();
  }

  // The site name ("" for the defaults), flags and cookie reply that the
  // host gets.
  struct Applied {
    std::string site;
    std::uint32_t flags;
    std::string cookie_reply, referer_reply, agent_reply, from_reply;
  };
  static Applied ApplyTo(const std::string& host) {
    LoneScb lone(host);
    ApplySite(&lone.scb);
    ConfigReader reader;
    const SiteRecord* site = lone.scb.site;
    return {site ? site->name : "", SiteFlagsOf(&lone.scb), CookieReplyOf(&lone.scb), RefererReplyOf(&lone.scb),
            AgentReplyOf(&lone.scb), FromReplyOf(&lone.scb)};
  }

  // The open connection whose host text is host.
  static HttpScb* ScbOf(const std::string& host) {
    DriverState& d = Driver();
    kern::SpinLockGuard guard(d.list_lock);
    for (HttpScb* scb = d.list_head; scb; scb = scb->next)
      if (host == scb->host()) return scb;
    return nullptr;
  }

  std::uint32_t ControlCode(std::uint32_t code) {
    const DeviceAnswer a = harness().Control(code);
    EXPECT_TRUE(a.success);
    return a.returned;
  }
};

// The defaults' flags with nothing stored: images, animation, blink, and
// cookies, Referer, User-Agent and From blocked by scrambling.
inline constexpr std::uint32_t kStoredNothingFlags = kSiteFilterImages | kSiteBlockAnimation | kSiteFilterBlink |
                                                     kSiteBlockCookies | kSiteBlockReferer | kSiteBlockAgent |
                                                     kSiteBlockFrom;

}  // namespace kestrel::pagesift::test
