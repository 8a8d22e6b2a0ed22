// The reply recognizer's speed on one core, fed blocks as the proxy hands
// them (it reads 64 KB at a time) through the in-process core, in three
// variants per stream:
//   Module    the HTTP filter module as it ships, with default settings;
//   WalkOnly  the module linked in with only its recognizer and its
//             configuration, no page filters;
//   Harness   the pass-through test module, which does everything the core
//             does for a filter (copying the block in, lending it, taking
//             it back, handing it on) but reads nothing.
// WalkOnly less Harness is the recognizer's own cost, Module less WalkOnly
// that of the page filters.
//
// The per-connection memory is measured: the heap the core and the module
// take for one more filtered connection, less what an unfiltered one takes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pagesift/config_hooks.h"
#include "pagesift/driver_entry.h"
#include "pagesift/filter_hooks.h"
#include "pagesift/http_scb.h"
#include "pagesift/parser_hooks.h"
#include "pagesift/parser_states.h"
#include "pagesift/tests/news_page.h"
#include "registry/registry.h"
#include "testsupport/temp_root.h"
#include "vexdrv/testing/core_harness.h"
#include "vexdrv/tests/module/test_module_codes.h"

namespace kestrel::pagesift {
namespace {

using vexdrv::test::CoreHarness;

constexpr std::size_t kBinaryBytes = 10 * 1024 * 1024;
constexpr std::size_t kChunkBytes = 8 * 1024;
constexpr std::uint32_t kFilteredPort = 80;
constexpr std::uint32_t kUnfilteredPort = 4000;
// What the harness keeps of all connections before it is made afresh.
constexpr std::size_t kKeptBytes = 256 * 1024 * 1024;

std::string RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string CountedBinary() {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(kBinaryBytes) +
         "\r\n\r\n" + RandomBytes(kBinaryBytes, 1);
}

// Chunks of 8 KB, every third with an extension.
std::string ChunkedBinary() {
  const std::string data = RandomBytes(kBinaryBytes, 2);
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  for (std::size_t at = 0, n = 0; at < data.size(); at += kChunkBytes, ++n) {
    const std::size_t size = std::min(kChunkBytes, data.size() - at);
    std::snprintf(size_line, sizeof(size_line), n % 3 == 2 ? "%zx;part=%zu\r\n" : "%zx\r\n", size, n);
    reply += size_line;
    reply.append(data, at, size);
    reply += "\r\n";
  }
  return reply + "0\r\n\r\n";
}

std::string NewsPage() {
  const std::string body = test::MakeNewsPage(7, 60 * 1024).body();
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The proxy benchmark's page (bench/proxy/make_pages.py with its ad
// patterns), byte for byte: 596 short elements, one in twelve an ad, and a
// comment that fills it up to 60 KB.
std::string ProxyPage() {
  static constexpr const char* kPatterns[] = {"/adserver/", "/banners/", "doubleclick", "/adclick",
                                              "ad.bench-ads.test"};
  constexpr std::size_t kPageBytes = 60 * 1024;
  constexpr int kElements = 600 - 4;  // <html>, <head>, <title> and <body> count too
  const auto ad_url = [](int n) {
    const std::string pattern = kPatterns[n % std::size(kPatterns)];
    const std::string item = "item" + std::to_string(n) + ".gif";
    if (pattern[0] == '/') return "http://media.example.test" + pattern + item;
    if (pattern.find('.') != std::string::npos) return "http://" + pattern + "/" + item;
    return "http://media.example.test/" + pattern + "/" + item;
  };
  const auto element = [&ad_url](int n) -> std::string {
    const std::string number = std::to_string(n);
    switch (n % 12) {
      case 5: return "<img src=\"" + ad_url(n) + "\" width=\"468\" height=\"60\" alt=\"\">";
      case 11: return "<a href=\"" + ad_url(n) + "\">offer " + number + "</a>";
      case 1: case 7:
        return "<img src=\"/img/photo" + number + ".jpg\" width=\"120\" height=\"90\" alt=\"photo " + number + "\">";
      case 3: case 9: return "<a href=\"/articles/" + number + ".html\">Article number " + number + "</a>";
      default: return "<p>Paragraph " + number + " of the benchmark page, with some plain text in it.</p>";
    }
  };
  std::string body = "<!DOCTYPE html>\n<html><head><title>Kestrel benchmark page</title></head><body>\n";
  for (int n = 0; n < kElements; ++n) body += element(n) + "\n";
  const std::string tail = "</body></html>\n";
  body += "<!--" + std::string(kPageBytes - body.size() - tail.size() - 8, '.') + "-->\n" + tail;
  return "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// 200 replies on one connection: 300-byte bodies of several types, 304s
// and 404s between them.
std::string KeepAliveStream() {
  static constexpr const char* kTypes[] = {"text/html", "image/gif", "application/json", "text/css"};
  std::string stream;
  for (int i = 0; i < 200; ++i) {
    if (i % 5 == 3) {
      stream += "HTTP/1.1 304 Not Modified\r\nETag: \"v" + std::to_string(i) + "\"\r\n\r\n";
      continue;
    }
    const bool missing = i % 7 == 4;
    std::string body = missing ? "<html><body><h1>Not Found</h1></body></html>" : "";
    body += RandomBytes(300 - body.size(), static_cast<std::uint32_t>(100 + i));
    for (char& c : body) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);  // text
    stream += missing ? "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n" : "HTTP/1.1 200 OK\r\n";
    if (!missing) stream += std::string("Content-Type: ") + kTypes[i % 4] + "\r\n";
    stream += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
  }
  return stream;
}

enum class Module { kPagesift, kWalkOnly, kPassThrough };

// A harness on a root of its own, with the module loaded.
class Rig {
 public:
  explicit Rig(Module module) : module_(module) {
    Hooks() = {};
    PageActions() = {};
    if (module_ == Module::kWalkOnly) {
      UseParser(Hooks());
      UseConfig(Hooks());
    }
    Fresh();
  }
  ~Rig() {
    harness_.reset();
    Hooks() = {};
    reg::CloseAllHives();
  }

  CoreHarness& harness() { return *harness_; }
  bool loaded() const { return loaded_; }

  void Fresh() {
    harness_.reset();
    harness_ = std::make_unique<CoreHarness>();
    // A real sink writes what is released and keeps nothing, and a real
    // core keeps no copy of the alerts.
    harness_->KeepReleasedBytes(false);
    harness_->core().records().KeepAlerts(false);
    switch (module_) {
      case Module::kPagesift:
        loaded_ = harness_->LoadModule(KESTREL_MODULE_DIR, "pagesift") == err::kSuccess;
        break;
      case Module::kWalkOnly:
        loaded_ = harness_->modules().Attach("pagesift", DriverEntry) == err::kSuccess;
        break;
      case Module::kPassThrough:
        loaded_ = harness_->LoadModule(vexdrv::test::TestModuleFolder(), vexdrv::test::kTestModuleName) ==
                  err::kSuccess;
        break;
    }
  }

 private:
  kestrel::test::TempRoot root_;
  Module module_;
  std::unique_ptr<CoreHarness> harness_;
  bool loaded_ = false;
};

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// The heap one more connection on port takes, over count of them.
double HeapPerConnection(CoreHarness& harness, std::uint32_t port) {
  constexpr int kCount = 64;
  const auto before = static_cast<double>(HeapInUse());
  for (int i = 0; i < kCount; ++i) harness.OpenConnection(port, "/usr/bin/browser", "10.0.0.1");
  return (static_cast<double>(HeapInUse()) - before) / kCount;
}

void ReportMemory(benchmark::State& state, Rig& rig) {
  const double filtered = HeapPerConnection(rig.harness(), kFilteredPort);
  const double unfiltered = HeapPerConnection(rig.harness(), kUnfilteredPort);
  state.counters["conn_bytes"] = filtered - unfiltered;
  state.counters["scb_bytes"] = sizeof(HttpScb);
  state.counters["states_bytes"] = sizeof(ParserNode) * kParserStateCount;
}

void Walk(benchmark::State& state, Module module, const std::string& reply) {
  Rig rig(module);
  if (!rig.loaded()) {
    state.SkipWithError("the module did not load");
    return;
  }
  const auto block = static_cast<std::size_t>(state.range(0));
  const std::vector<std::size_t> plan(reply.size() / block, block);
  const std::size_t per_harness = std::max<std::size_t>(1, kKeptBytes / reply.size());
  std::size_t bytes = 0;
  std::size_t on_this_harness = 0;
  for (auto _ : state) {
    CoreHarness& harness = rig.harness();
    const auto id = harness.OpenConnection(kFilteredPort, "/usr/bin/browser", "10.0.0.1");
    harness.Send(id, "GET /file HTTP/1.1\r\nHost: origin.test\r\n\r\n");
    harness.Receive(id, reply, plan);
    harness.Close(id);
    bytes += reply.size();
    if (++on_this_harness == per_harness) {
      state.PauseTiming();
      if (harness.ReleasedBytes(id) != reply.size()) state.SkipWithError("the reply did not pass whole");
      rig.Fresh();
      on_this_harness = 0;
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  if (module != Module::kPassThrough) ReportMemory(state, rig);
}

// Each stream is made once, on first use.
template <std::string (*make)()>
const std::string& Once() {
  static const std::string stream = make();
  return stream;
}

struct Stream {
  const char* name;
  const std::string& (*bytes)();
};
constexpr Stream kStreams[] = {
    {"CountedBinary", Once<CountedBinary>},
    {"ChunkedBinary", Once<ChunkedBinary>},
    {"NewsPage", Once<NewsPage>},
    {"ProxyPage", Once<ProxyPage>},
    {"KeepAlive", Once<KeepAliveStream>},
};

struct Variant {
  const char* name;
  Module module;
};
constexpr Variant kVariants[] = {
    {"Module", Module::kPagesift},
    {"WalkOnly", Module::kWalkOnly},
    {"Harness", Module::kPassThrough},
};

// Blocks of 16 KB and 64 KB: BM_<variant>/<stream>/<block bytes>.
bool Register() {
  for (const Stream& stream : kStreams) {
    for (const Variant& variant : kVariants) {
      const std::string name = std::string("BM_") + variant.name + "/" + stream.name;
      benchmark::RegisterBenchmark(name.c_str(), [stream, variant](benchmark::State& state) {
        Walk(state, variant.module, stream.bytes());
      })->Arg(16 * 1024)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}
const bool kRegistered = Register();

}  // namespace
}  // namespace kestrel::pagesift
