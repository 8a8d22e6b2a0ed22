// End-to-end web tests: a real vexdrv with the HTTP filter on a fresh root,
// its proxy on a free loopback port, in front of the Python origin server
// (web_origin.py) that serves the files of a folder and records every
// request head it receives. Settings are written with vexreg, counters read
// with `vexctl stats`, and clients (curl, chromium) run as child processes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/temp_root.h"
#include "vexdrv/tests/daemon_process.h"

namespace kestrel::vexdrv::test {

// The block pattern of the tests' ad URLs.
inline constexpr const char* kAdPattern = "ads.example";

// The filter's own image for a blocked ad request.
inline constexpr std::size_t kBuiltInImageSize = 945;

struct ToolRun {
  int exit_code = -1;  // -1 when the program did not exit normally
  bool timed_out = false;
  std::string out;
};

// Runs a program found on PATH with stdin and stderr on /dev/null, killed
// (with its process group) after timeout_seconds.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, int timeout_seconds);

// True when the program is found on PATH.
bool ProgramInstalled(const std::string& program);

// One request head as the origin received it.
struct OriginRequest {
  std::uint16_t client_port = 0;  // the port of the connection it came on
  std::string line;               // "GET /x HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // as they arrived

  // The value of the first header of that name (case-insensitive).
  std::optional<std::string> Header(const std::string& name) const;
};

// A GIF of width x height pixels in a plain colour; with frames > 1 each
// frame has another colour and the looping extension makes it an endless
// animation.
std::string MakeGif(int width, int height, int frames);

// The "Name: value" lines of `vexctl stats`; empty when a line is not one.
std::map<std::string, unsigned long> ParseStats(const std::string& text);

// One registry value below HKLM\Software\ZVN\VEX\HTTPConfig: a number
// (REG_DWORD) or a text (REG_SZ).
struct WebSetting {
  std::string key;  // below HTTPConfig, "" for HTTPConfig itself
  std::string name;
  std::optional<std::uint32_t> number;
  std::string text;
};

WebSetting Number(std::string key, std::string name, std::uint32_t value);
WebSetting Text(std::string key, std::string name, std::string value);

class WebProxyTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the settings with `vexreg import` and has the filter reread all.
  void Apply(const std::vector<WebSetting>& settings);

  // Runs curl through the proxy (silent, 10 s at most) with the arguments.
  ToolRun Curl(const std::vector<std::string>& args);

  // The counters of `vexctl stats`, checked for all 15 names.
  std::map<std::string, unsigned long> Stats();

  // Every request the origin has received, in order.
  std::vector<OriginRequest> OriginRequests() const;

  // A file of the origin's folder, served as /NAME and /chunked/NAME.
  void Serve(const std::string& name, const std::string& body);

  // "http://HOST:PORT" of the origin; host "127.0.0.1" or "localhost".
  std::string Origin(const std::string& host = "127.0.0.1") const;
  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }
  const std::filesystem::path& root() const { return root_.path(); }

 private:
  void StartOrigin();
  // vexdrv with the modules of the folder, its proxy serving; false when it
  // cannot be started.
  bool StartDaemon(const std::filesystem::path& modules);
  void ImportSettings(const std::vector<WebSetting>& settings);

  kestrel::test::TempRoot root_;
  std::filesystem::path docroot_;
  std::filesystem::path origin_log_;
  std::filesystem::path daemon_log_;  // vexdrv's standard error
  pid_t origin_pid_ = -1;
  std::uint16_t origin_port_ = 0;
  std::uint16_t proxy_port_ = 0;
  DaemonProcess daemon_;
};

}  // namespace kestrel::vexdrv::test
