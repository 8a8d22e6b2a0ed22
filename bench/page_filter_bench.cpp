// Element matching while walking a 60 KB HTML news page: the same page
// through the HTTP filter with only the recognizer's walk, and with the
// page filters on (ad elements removed, URLs reported, scripts cleaned).
// Blocks of 1460 bytes, as they come off the network.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/pool.h"
#include "pagesift/config_hooks.h"
#include "pagesift/driver_entry.h"
#include "pagesift/filter_hooks.h"
#include "pagesift/page_filters.h"
#include "pagesift/parser_hooks.h"
#include "pagesift/parser_states.h"
#include "pagesift/tests/news_page.h"
#include "registry/registry.h"
#include "settings/settings.h"
#include "testsupport/temp_root.h"
#include "vexdrv/testing/core_harness.h"

namespace kestrel::pagesift {
namespace {

constexpr std::size_t kPageBytes = 60 * 1024;
constexpr std::size_t kBlockBytes = 1460;

void Set(const char* key, const char* name, std::uint32_t value) {
  settings::SettingsWriteNumber(settings::ScopeMachine, key, name, value);
}

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

void WalkPage(benchmark::State& state, bool page_filters) {
  kestrel::test::TempRoot root;
  Set("HTTPConfig", "FilterExecutable", 1);
  Set("HTTPConfig", "ExecutableAssistant", 0);
  Set("HTTPConfig\\Sites\\(Defaults)", "BlockPopups", 1);
  Set("HTTPConfig\\Sites\\(Defaults)", "FilterText", 1);
  Set("HTTPConfig\\Sites\\(Defaults)\\Block", test::kAdPattern, 1);
  Hooks() = {};
  PageActions() = {};
  UseParser(Hooks());
  UseConfig(Hooks());
  if (page_filters) UsePageFilters(Hooks());
  const std::string reply = Reply(test::MakeNewsPage(7, kPageBytes).body());
  const std::vector<std::size_t> plan(reply.size() / kBlockBytes, kBlockBytes);
  std::size_t bytes = 0;
  {
    auto harness = std::make_unique<vexdrv::test::CoreHarness>();
    harness->modules().Attach("pagesift", DriverEntry);
    int on_this_core = 0;
    for (auto _ : state) {
      const auto id = harness->OpenConnection(80, "/usr/bin/browser", "10.0.0.1");
      harness->Send(id, "GET /news.html HTTP/1.1\r\nHost: news.test\r\n\r\n");
      harness->Receive(id, reply, plan);
      harness->Close(id);
      bytes += reply.size();
      // The harness keeps what every connection released: start afresh now and then.
      if (++on_this_core == 200) {
        state.PauseTiming();
        harness.reset();
        harness = std::make_unique<vexdrv::test::CoreHarness>();
        harness->modules().Attach("pagesift", DriverEntry);
        on_this_core = 0;
        state.ResumeTiming();
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  Hooks() = {};
  PageActions() = {};
  reg::CloseAllHives();
}

void BM_PageWalkOnly(benchmark::State& state) { WalkPage(state, false); }
void BM_PageWithFilters(benchmark::State& state) { WalkPage(state, true); }

BENCHMARK(BM_PageWalkOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageWithFilters)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrel::pagesift
