// The HTTP filter with its request path, configuration, header filters and
// assistant queue plugged in, on an in-process core; settings written to the
// test's root before the module loads, and the events read back as texts.
#pragma once
#include <string>
#include <vector>

#include "pagesift/assistant_hooks.h"
#include "pagesift/config_hooks.h"
#include "pagesift/parser_hooks.h"
#include "pagesift/tests/pagesift_fixture.h"

namespace kestrel::pagesift::test {

struct EventText {
  std::uint32_t message_id;
  std::uint32_t log_id;
  std::uint32_t source_id;
  std::uint32_t event_type;
  std::vector<std::string> texts;  // the text arguments in order
};

inline bool operator==(const EventText& a, const EventText& b) {
  return a.message_id == b.message_id && a.log_id == b.log_id && a.source_id == b.source_id &&
         a.event_type == b.event_type && a.texts == b.texts;
}

inline void PrintTo(const EventText& e, std::ostream* os) {
  *os << "{" << e.message_id << " log " << e.log_id << " source " << e.source_id << " type " << e.event_type;
  for (const auto& t : e.texts) *os << " \"" << t << "\"";
  *os << "}";
}

class PrivacyTest : public PagesiftTest {
 protected:
  void SetUp() override {
    PagesiftTest::SetUp();
    Plug();
  }

  // A fresh root and core, with the stages plugged in again.
  void Restart() {
    Fresh();
    Plug();
  }

  static void Plug() {
    UseParser(Hooks());
    UseConfig(Hooks());
    UseHeaderFilters(Hooks());
    UseAssistant(Hooks());
  }

  static void SetNumber(const std::string& key, const char* name, std::uint32_t value) {
    ASSERT_TRUE(settings::SettingsWriteNumber(settings::ScopeMachine, key.c_str(), name, value));
  }
  static void SetText(const std::string& key, const char* name, const char* text) {
    ASSERT_TRUE(settings::SettingsWriteString(settings::ScopeMachine, key.c_str(), name, text));
  }
  // The settings switch on the header filters and choose the cookie mode.
  static void Privacy(bool on) { SetNumber("HTTPConfig", "FilterPrivacy", on ? 1 : 0); }
  static void CookieAssistant(bool on) { SetNumber("HTTPConfig", "CookieAssistant", on ? 1 : 0); }
  static void SiteValue(const std::string& site, const char* name, std::uint32_t value) {
    SetNumber("HTTPConfig\\Sites\\" + site, name, value);
  }
  void ReloadAll() { EXPECT_TRUE(harness().Control(driver::kCodeHttpReloadAll).success); }

  // Every event with its text arguments; `first` skips older ones.
  std::vector<EventText> EventTexts(std::size_t first = 0) {
    std::vector<EventText> out;
    const auto events = harness().Events();
    for (std::size_t i = first; i < events.size(); ++i) {
      const auto& e = events[i];
      EventText t{e.head.message_id, e.head.log_id, e.head.source_id, e.head.event_type, {}};
      const auto* a = reinterpret_cast<const char*>(e.arguments.data());
      std::size_t at = 0;
      while (at + 1 < e.arguments.size() && a[at] == 3) {
        const void* zero = std::memchr(a + at + 1, 0, e.arguments.size() - at - 1);
        if (!zero) break;
        const std::size_t length = static_cast<const char*>(zero) - (a + at + 1);
        t.texts.emplace_back(a + at + 1, length);
        at += length + 2;
      }
      out.push_back(std::move(t));
    }
    return out;
  }
  std::size_t EventCount() { return harness().Events().size(); }
};

// A header event of the privacy log.
inline EventText HeaderEvent(bool blocked, std::string text) {
  return {1053, 4, 1, blocked ? 16u : 17u, {std::move(text)}};
}

inline EventText ErrorEvent(std::string text) { return {1054, 0, 3, 2, {std::move(text)}}; }

}  // namespace kestrel::pagesift::test
