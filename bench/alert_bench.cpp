// Notices raised through service 0xA0 as the page filters raise one for
// every URL they report: no listener is registered, so past the bound each
// raise drops the oldest notice. From one thread and from 2, 8 and 15 at once
// (vexdrv's loops run 8 threads; 15 is every core of the test machine).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "coredriver/alert_record.h"
#include "testsupport/temp_root.h"
#include "vexdrv/core_services.h"
#include "vexdrv/testing/core_harness.h"

namespace kestrel::vexdrv {
namespace {

constexpr std::string_view kUrlNotice("http://ads.news.test/banner/728x90.gif\0/banner/728x90.gif\0", 58);

// One core for every run and thread, made before the first raise.
struct Core {
  Core() { harness.core().records().KeepAlerts(false); }
  kestrel::test::TempRoot root;
  test::CoreHarness harness;
};

Core& TheCore() {
  static Core core;
  return core;
}

void BM_RaiseNotice(benchmark::State& state) {
  TheCore();
  int requester = 0;  // stands for the raiser's connection: nothing the core lent
  const coredriver::CoreServiceTable& services = CoreServices();
  for (auto _ : state) {
    const std::uint32_t status =
        services.raise_alert(0x8501, coredriver::kAlertKindNotice, 10001, 0, 0, 0, &requester,
                             static_cast<std::uint32_t>(kUrlNotice.size()), kUrlNotice.data());
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RaiseNotice)->Threads(1)->Threads(2)->Threads(8)->Threads(15)->UseRealTime();

}  // namespace
}  // namespace kestrel::vexdrv
