// The HTTP filter with every stage plugged in, the page filters too, for
// tests that serve pages and requests: settings written before the module
// loads, replies built with a length or chunked, and the event 1055 texts.
#pragma once
#include <string>
#include <vector>

#include "pagesift/assistant_queue.h"
#include "pagesift/page_filters.h"
#include "pagesift/parser_states.h"
#include "pagesift/script_url_ring.h"
#include "pagesift/tests/privacy_fixture.h"

namespace kestrel::pagesift::test {

inline constexpr const char* kDefaults = "HTTPConfig\\Sites\\(Defaults)";

inline std::string LengthReply(const std::string& body, const char* type = "text/html") {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body in chunks of the given sizes in turn (the last size repeats),
// each size line with an extension now and then, and the last chunk.
inline std::string ChunkedReply(const std::string& body, const std::vector<std::size_t>& sizes) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::size_t at = 0;
  for (std::size_t i = 0; at < body.size(); ++i) {
    const std::size_t n = std::min(sizes[std::min(i, sizes.size() - 1)], body.size() - at);
    char line[32];
    std::snprintf(line, sizeof(line), i % 3 == 2 ? "%zX;x=1\r\n" : "%zx\r\n", n);
    out += line + body.substr(at, n) + "\r\n";
    at += n;
  }
  return out + "0\r\n\r\n";
}

inline std::string Blanked(const std::string& text) { return std::string(text.size(), ' '); }

class PageTest : public PrivacyTest {
 protected:
  void SetUp() override {
    PrivacyTest::SetUp();
    PlugPages();
  }
  void TearDown() override {
    PrivacyTest::TearDown();
    PageActions() = {};
    ContentHooks() = {};
  }
  static void PlugPages() {
    UsePageFilters(Hooks());
    ClearScriptUrlRing();
  }
  void Renew() {
    Restart();
    PlugPages();
  }

  static void Global(const char* pattern) { SetNumber(std::string(kDefaults) + "\\Block", pattern, 1); }
  static void SitePattern(const std::string& site, const char* pattern, std::uint32_t kind) {
    SetNumber("HTTPConfig\\Sites\\" + site + "\\Block", pattern, kind);
  }
  static void Defaults(const char* name, std::uint32_t value) { SetNumber(kDefaults, name, value); }
  static void Config(const char* name, std::uint32_t value) { SetNumber("HTTPConfig", name, value); }

  // A connection that has asked host for path.
  CoreHarness::ConnectionId Visit(const std::string& host, const std::string& path = "/news.html") {
    const auto id = Open();
    EXPECT_EQ(harness().Send(id, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"), coredriver::kSendAsIs);
    return id;
  }

  // What the browser gets of the reply, fed in blocks of the plan.
  std::string Serve(const std::string& host, const std::string& reply, const std::vector<std::size_t>& plan = {}) {
    const auto id = Visit(host);
    harness().Receive(id, reply, plan);
    return harness().Released(id);
  }

  std::vector<EventText> Removals(std::size_t first = 0) {
    std::vector<EventText> out;
    for (auto& e : EventTexts(first))
      if (e.message_id == 1055) out.push_back(std::move(e));
    return out;
  }

  std::vector<vexdrv::RecordedAlert> AlertsOf(std::uint32_t code) {
    std::vector<vexdrv::RecordedAlert> out;
    for (auto& a : harness().Alerts())
      if (a.alert_code == code) out.push_back(std::move(a));
    return out;
  }
};

// Event 1055 with its three texts.
inline EventText Removal(std::string what, std::string url, std::string why) {
  return {1055, 3, 1, 16, {std::move(what), std::move(url), std::move(why)}};
}

}  // namespace kestrel::pagesift::test
