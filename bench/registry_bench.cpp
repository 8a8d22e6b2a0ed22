// Registry costs on a temporary root: writing and reading a DWORD and a 4 KiB
// binary value (each call one transaction), and enumerating 1000 subkeys.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/root.h"
#include "registry/registry.h"

namespace {

using namespace kestrel;

// One root for the whole run, made on first use (not during static
// initialisation, when the root's own state may not exist yet), removed at exit.
class BenchRoot {
 public:
  BenchRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
    root::SetRoot(path_);
    root::Ensure();
  }
  ~BenchRoot() {
    reg::CloseAllHives();
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

reg::Key BenchKey(const char* sub) {
  static BenchRoot root;
  reg::Key key = nullptr;
  if (reg::CreateKey(reg::LocalMachine(), sub, "", reg::kAllAccess, &key) != err::kSuccess) std::abort();
  return key;
}

void BM_SetValue(benchmark::State& state, std::uint32_t type, std::uint32_t size) {
  reg::Key key = BenchKey("Bench\\Set");
  const std::string data(size, '\x5a');
  for (auto _ : state) {
    if (reg::SetValue(key, "v", type, data.data(), size) != err::kSuccess) state.SkipWithError("SetValue failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
  reg::CloseKey(key);
}

void BM_QueryValue(benchmark::State& state, std::uint32_t type, std::uint32_t size) {
  reg::Key key = BenchKey("Bench\\Query");
  std::string data(size, '\x5a');
  if (reg::SetValue(key, "v", type, data.data(), size) != err::kSuccess) std::abort();
  for (auto _ : state) {
    std::uint32_t got = size;
    if (reg::QueryValue(key, "v", nullptr, data.data(), &got) != err::kSuccess) state.SkipWithError("QueryValue failed");
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
  reg::CloseKey(key);
}

BENCHMARK_CAPTURE(BM_SetValue, dword, reg::kDword, 4);
BENCHMARK_CAPTURE(BM_SetValue, binary_4k, reg::kBinary, 4096);
BENCHMARK_CAPTURE(BM_QueryValue, dword, reg::kDword, 4);
BENCHMARK_CAPTURE(BM_QueryValue, binary_4k, reg::kBinary, 4096);

// One iteration walks all 1000 subkeys by index, as callers enumerate.
void BM_EnumKey1000(benchmark::State& state) {
  constexpr std::uint32_t kSubkeys = 1000;
  reg::Key key = BenchKey("Bench\\Enum");
  for (std::uint32_t i = 0; i < kSubkeys; ++i) {
    reg::Key sub = nullptr;
    if (reg::CreateKey(key, "Subkey" + std::to_string(i), "", reg::kRead, &sub) != err::kSuccess) std::abort();
    reg::CloseKey(sub);
  }
  char name[reg::kMaxKeyName + 1];
  for (auto _ : state) {
    std::uint32_t i = 0;
    for (;; ++i) {
      std::uint32_t size = sizeof name;
      if (reg::EnumKey(key, i, name, &size) != err::kSuccess) break;
    }
    if (i != kSubkeys) state.SkipWithError("EnumKey stopped early");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSubkeys);
  reg::CloseKey(key);
}
BENCHMARK(BM_EnumKey1000);

}  // namespace
