// Fuzz entry: arbitrary reply streams through the whole HTTP filter with
// the page filters on, in arbitrary cuts. Every byte comes back exactly
// once, the length never changes, and a byte changes only into what a
// filter writes (a space, the pop-up replacements, the animation stop).
//
// Input: a control byte (bit 0: the removing site, else the permitting one
// with pop-up cleaning; bits 1 to 7: the first block size), then the
// stream. Later block sizes follow from the bytes of the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pagesift/assistant_hooks.h"
#include "pagesift/config_hooks.h"
#include "pagesift/driver_entry.h"
#include "pagesift/page_filters.h"
#include "pagesift/parser_hooks.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/testing/core_harness.h"

namespace kestrel::pagesift {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "reply fuzz: %s\n", what);
  std::abort();
}

void Set(const char* key, const char* name, std::uint32_t value) {
  Require(settings::SettingsWriteNumber(settings::ScopeMachine, key, name, value), "settings");
}

struct Rig {
  test::TempRoot root;
  std::unique_ptr<vexdrv::test::CoreHarness> harness;

  Rig() {
    Set("HTTPConfig", "FilterExecutable", 1);
    Set("HTTPConfig", "ExecutableAssistant", 0);
    Set("HTTPConfig\\Sites\\(Defaults)", "FilterText", 1);
    Set("HTTPConfig\\Sites\\(Defaults)\\Block", "ad", 1);
    Set("HTTPConfig\\Sites\\(Defaults)\\Block", "banner", 1);
    for (const char* name : {"TagScript", "TagApplet", "TagObject"}) {
      Set("HTTPConfig\\Sites\\remove.test", name, 1);
      Set("HTTPConfig\\Sites\\tripod.com", name, 0);
    }
    Set("HTTPConfig\\Sites\\tripod.com", "BlockPopups", 1);
    UseParser(Hooks());
    UseConfig(Hooks());
    UseHeaderFilters(Hooks());
    UseAssistant(Hooks());
    UsePageFilters(Hooks());
    harness = std::make_unique<vexdrv::test::CoreHarness>();
    Require(harness->modules().Attach("pagesift", DriverEntry) == err::kSuccess, "attach");
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

bool Writable(std::uint8_t byte) {
  return byte == ' ' || byte == 'W' || byte == '0' || std::string_view("new Object()").find(static_cast<char>(byte)) !=
                                                         std::string_view::npos;
}

}  // namespace
}  // namespace kestrel::pagesift

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::pagesift;
  if (size < 1) return 0;
  auto& harness = *TheRig().harness;
  const std::uint8_t control = data[0];
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto id = harness.OpenConnection(80, "/usr/bin/browser", "10.0.0.9");
  const std::string host = (control & 1) ? "remove.test" : "members.tripod.com";
  harness.Send(id, "GET /page.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n");

  std::vector<std::size_t> plan;
  std::size_t first = (control >> 1) + 1;
  for (std::size_t at = 0, n = first; at < stream.size(); at += n, n = 1 + static_cast<std::uint8_t>(stream[at - n]) % 97)
    plan.push_back(std::min(n, stream.size() - at));
  harness.Receive(id, stream, plan);
  harness.Close(id);

  const std::string got = harness.Released(id);
  Require(got.size() == stream.size(), "length changed");
  for (std::size_t i = 0; i < got.size(); ++i)
    Require(got[i] == stream[i] || Writable(static_cast<std::uint8_t>(got[i])), "a byte changed into another");
  Require(harness.LentBlocks(id) == 0, "a block kept");
  Require(harness.StrayReturns() == 0, "a block released twice");
  return 0;
}
