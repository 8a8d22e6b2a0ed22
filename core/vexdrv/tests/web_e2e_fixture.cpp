/*
 * Sets up the chain the web cases run through and reads back what happened in it. The order is
 * fixed: the origin starts first because its port goes into the settings, the settings are
 * imported before the daemon reads them, and the daemon comes last. External programs are started
 * by Launch and their output is collected by ReadUntil under a deadline. Changes, counters and
 * requests are then exchanged through the command line tools and the origin's log file.
 */
#include "vexdrv/tests/web_e2e_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/file_text.h"

namespace kestrel::vexdrv::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMachineKey = "HKEY_LOCAL_MACHINE\\Software\\ZVN\\VEX\\HTTPConfig";
// Stats demands exactly this set, so a counter added to or dropped from the daemon's output needs
// the same change here.
constexpr const char* kCounterNames[] = {
    "TotalPackets",   "TotalBytes",       "CookiesBlocked", "ImagesBlocked",  "ReferBlocked",
    "ImagesReceived", "CookiesPermitted", "LinksBlocked",   "OpenConnections", "PacketsHeld",
    "ReferPermitted", "AgentBlocked",     "AgentPermitted", "FromBlocked",    "FromPermitted"};

// Starts the program in a process group of its own with stdout on out_fd.
pid_t Launch(const std::string& program, const std::vector<std::string>& args, int out_fd) {
  // The argument array is built before the fork, so the child has nothing to allocate between fork
  // and exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // With its own group, a program can be killed together with the helper processes it started.
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    // The copy made by dup2 stays open across exec, while the pipe's original ends close there.
    dup2(out_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execvp(program.c_str(), argv.data());
    // _exit leaves the child without running the test program's exit handlers or flushing its
    // copied buffers.
    _exit(127);
  }
  return pid;
}

// Reads fd until its end, the stop text, or the deadline; false on the deadline.
bool ReadUntil(int fd, Clock::time_point deadline, std::string& out, const char* stop = nullptr) {
  char buffer[8192];
  for (;;) {
    // Checked before waiting, so stop text that has already arrived returns at once.
    if (stop && out.find(stop) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    // After an interrupting signal the time left is computed anew, so signals do not extend the
    // deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The end of the stream and a read error both return true, even when the stop text never came;
    // the caller has to look at what was read.
    if (n <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Quotes a value name or text for the settings file, doubling backslashes and escaping quotes. Key
// paths stand in brackets there and do not go through this.
std::string RegText(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// What every case starts from: the origin's port filtered, the ad pattern,
// the privacy filters on without the cookie assistant, scripts permitted
// with pop-ups blocked, text ads and BLINK filtered.
std::vector<WebSetting> BaseSettings(std::uint16_t origin_port) {
  // The port is the name of the value and 1 its content, just as the ad pattern is a value name
  // under Block.
  return {Number("PortList", std::to_string(origin_port), 1),
          Number("", "FilterPrivacy", 1),
          Number("", "CookieAssistant", 0),
          Number("", "FilterExecutable", 1),
          Number("", "ExecutableAssistant", 0),
          Number("Sites\\(Defaults)", "TagScript", 0),
          Number("Sites\\(Defaults)", "TagApplet", 0),
          Number("Sites\\(Defaults)", "TagObject", 0),
          Number("Sites\\(Defaults)", "BlockPopups", 1),
          Number("Sites\\(Defaults)", "FilterText", 1),
          Number("Sites\\(Defaults)", "FilterBlink", 1),
          Number("Sites\\(Defaults)\\Block", kAdPattern, 1)};
}

// GIF image data of the given pixels with 3-bit codes: a clear code before
// every second pixel keeps the code table from growing.
std::string LzwData(int pixels, std::uint8_t colour) {
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  // Packs codes starting at the low bits. Two pixels of colour 1 give the codes 4, 1, 1 and 5,
  // which become the bytes 0x4C and 0x0A.
  const auto put = [&](std::uint32_t code) {
    bits |= code << count;
    count += 3;
    while (count >= 8) {
      bytes += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  for (int i = 0; i < pixels; ++i) {
    if (i % 2 == 0) put(4);
    put(colour);
  }
  // Code 5 ends the image; the bits left over go out as a last byte filled with zeros.
  put(5);
  if (count > 0) bytes += static_cast<char>(bits & 0xFF);
  std::string blocks = "\x02";  // the minimum code size
  // GIF data comes in blocks of at most 255 bytes, each after its length: 300 bytes would become
  // blocks of 255 and 45.
  for (std::size_t at = 0; at < bytes.size(); at += 255) {
    const std::string piece = bytes.substr(at, 255);
    blocks += static_cast<char>(piece.size());
    blocks += piece;
  }
  // The empty block that ends the data. It is added as a char, since a string literal would end at
  // the zero and add nothing.
  return blocks + '\0';
}

// Low byte first, as GIF stores its words: 468 becomes 0xD4 0x01.
std::string Word(int value) { return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)}; }

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, int timeout_seconds) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = Launch(program, args, fds[1]);
  // The parent's write end has to go before reading; while it is open the pipe never reports its
  // end.
  close(fds[1]);
  ToolRun run;
  if (pid > 0 && !ReadUntil(fds[0], Clock::now() + std::chrono::seconds(timeout_seconds), run.out)) {
    run.timed_out = true;
    // The negative pid addresses the whole group made in Launch, such as a browser with its child
    // processes.
    kill(-pid, SIGKILL);
  }
  close(fds[0]);
  // Waiting also follows a kill, so the process is reaped. A failed fork gives -1.
  run.exit_code = pid > 0 ? WaitForExit(pid) : -1;
  return run;
}

bool ProgramInstalled(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  // An empty PATH entry, which a shell would take as the current folder, is passed over.
  while (std::getline(folders, folder, ':'))
    if (!folder.empty() && access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// Names compare without regard to case and the first match wins. A missing header gives nullopt,
// which differs from one with an empty value.
std::optional<std::string> OriginRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

std::string MakeGif(int width, int height, int frames) {
  std::string gif = "GIF89a" + Word(width) + Word(height);
  gif += "\x80";  // a global colour table of two entries
  // Background index and aspect ratio, then two RGB colours. The lengths are given because the
  // data contains zero bytes.
  gif += std::string("\0\0", 2) + std::string("\x20\x60\xA0\xF0\xC0\x10", 6);
  // The loop extension is written only for several frames, so a case that searches for NETSCAPE
  // needs an animation. Its repeat count of 0 means without end.
  if (frames > 1) gif += std::string("!\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19);
  for (int frame = 0; frame < frames; ++frame) {
    gif += std::string("!\xF9\x04\0\x0A\0\0\0", 8);  // 0.1 s a frame
    gif += "," + Word(0) + Word(0) + Word(width) + Word(height) + '\0';
    // Frames alternate between the two colours, so neighbouring ones differ.
    gif += LzwData(width * height, static_cast<std::uint8_t>(frame % 2));
  }
  return gif + ";";
}

std::map<std::string, unsigned long> ParseStats(const std::string& text) {
  std::map<std::string, unsigned long> counters;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(": ");
    // One line without a name and value empties the whole result, so Stats fails visibly and does
    // not work on part of the counters.
    if (colon == std::string::npos || colon + 2 >= line.size()) return {};
    counters[line.substr(0, colon)] = std::stoul(line.substr(colon + 2));
  }
  return counters;
}

// Whether the number is present decides how ImportSettings writes the value, so an empty text
// still counts as text.
WebSetting Number(std::string key, std::string name, std::uint32_t value) {
  return {std::move(key), std::move(name), value, {}};
}

WebSetting Text(std::string key, std::string name, std::string value) {
  return {std::move(key), std::move(name), std::nullopt, std::move(value)};
}

void WebProxyTest::SetUp() {
  docroot_ = root() / "www";
  origin_log_ = root() / "origin.log";
  std::filesystem::create_directory(docroot_);
  // An ASSERT inside a helper leaves only that helper; this wrapper stops SetUp as well.
  ASSERT_NO_FATAL_FAILURE(StartOrigin());
  ASSERT_NO_FATAL_FAILURE(ImportSettings(BaseSettings(origin_port_)));
  const std::filesystem::path modules = root() / "modules";
  std::filesystem::create_directory(modules);
  // The folder holds this one module, so the daemon is offered no others from the build.
  std::filesystem::copy_file(std::filesystem::path(KESTREL_MODULE_DIR) / "pagesift.so", modules / "pagesift.so");
  ASSERT_TRUE(StartDaemon(modules)) << kestrel::test::FileText(daemon_log_);
}

bool WebProxyTest::StartDaemon(const std::filesystem::path& modules) {
  daemon_log_ = root() / "vexdrv.err";
  // The port was free a moment ago; a daemon that finds it taken runs
  // without the proxy and says so, and another port is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    proxy_port_ = FreeLoopbackPort();
    daemon_.CaptureStderr(daemon_log_);
    if (proxy_port_ == 0 ||
        !daemon_.Start(root(), {"--modules", modules.string(), "--proxy", "127.0.0.1:" + std::to_string(proxy_port_)}))
      return false;
    // The line end belongs to the search text; without it port 4321 would also match a message
    // about 43210.
    const std::string serving = "HTTP proxy on 127.0.0.1:" + std::to_string(proxy_port_) + "\n";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      const std::string log = kestrel::test::FileText(daemon_log_);
      if (log.find(serving) != std::string::npos) return true;
      if (log.find("cannot serve the HTTP proxy") != std::string::npos || Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The daemon that is not serving is stopped before the next attempt starts another with a new
    // port.
    daemon_.Stop(SIGTERM);
  }
  return false;
}

void WebProxyTest::TearDown() {
  // The checks on the pids let this run after a SetUp that stopped halfway or was skipped. The
  // daemon goes first, while its origin is still there.
  if (daemon_.pid() > 0) {
    EXPECT_EQ(daemon_.Stop(SIGTERM), 0);
    // The sanitizers of a sanitizer build report here.
    const std::string log = kestrel::test::FileText(daemon_log_);
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  }
  if (origin_pid_ > 0) {
    kill(origin_pid_, SIGTERM);
    EXPECT_EQ(WaitForExit(origin_pid_), 0);
  }
}

void WebProxyTest::StartOrigin() {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  origin_pid_ = Launch("python3", {KESTREL_WEB_ORIGIN, docroot_.string(), origin_log_.string()}, fds[1]);
  close(fds[1]);
  std::string line;
  // The origin announces its port as its first line of output. The pipe is closed right after, so
  // nothing reads what it might print later.
  const bool read = ReadUntil(fds[0], Clock::now() + std::chrono::seconds(10), line, "\n");
  close(fds[0]);
  // A timeout, a failed start and text that is not a number all end as port 0, which the check
  // below reports.
  origin_port_ = read && origin_pid_ > 0 ? static_cast<std::uint16_t>(std::atoi(line.c_str())) : 0;
  ASSERT_NE(origin_port_, 0) << "the origin server did not start: " << line;
}

void WebProxyTest::ImportSettings(const std::vector<WebSetting>& settings) {
  std::ostringstream text;
  text << "REGEDIT4\n";
  for (const WebSetting& s : settings) {
    // Each setting gets a section of its own, and an empty key means the main key. Number("",
    // "FilterPrivacy", 1) is written as "FilterPrivacy"=dword:00000001.
    text << "\n[" << kMachineKey << (s.key.empty() ? "" : "\\") << s.key << "]\n" << RegText(s.name) << '=';
    if (s.number) {
      char dword[16];
      std::snprintf(dword, sizeof dword, "dword:%08x", *s.number);
      text << dword << '\n';
    } else {
      text << RegText(s.text) << '\n';
    }
  }
  const std::filesystem::path file = root() / "settings.reg";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // vexreg opens it.
  std::ofstream(file) << text.str();
  const ProgramRun run = RunProgram("vexreg", {"--root", root().string(), "import", file.string()});
  ASSERT_EQ(run.exit_code, 0) << text.str();
}

void WebProxyTest::Apply(const std::vector<WebSetting>& settings) {
  // The import changes only the stored settings; the running daemon takes them up with the reload
  // that follows.
  ASSERT_NO_FATAL_FAILURE(ImportSettings(settings));
  const ProgramRun run = RunProgram("vexctl", {"--root", root().string(), "reload", "all"});
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.out, "reloaded all\n");
}

ToolRun WebProxyTest::Curl(const std::vector<std::string>& args) {
  // Curl's limit of 10 seconds holds for each transfer, the 15 seconds below for the whole run,
  // however many addresses it has.
  std::vector<std::string> full = {"--silent", "--show-error", "--max-time", "10", "--proxy", proxy()};
  full.insert(full.end(), args.begin(), args.end());
  return RunTool("curl", full, 15);
}

std::map<std::string, unsigned long> WebProxyTest::Stats() {
  const ProgramRun run = RunProgram("vexctl", {"--root", root().string(), "stats"});
  // EXPECT and not ASSERT, because GoogleTest's fatal checks cannot be used in a function that
  // returns a value.
  EXPECT_EQ(run.exit_code, 0);
  auto counters = ParseStats(run.out);
  EXPECT_EQ(counters.size(), std::size(kCounterNames)) << run.out;
  for (const char* name : kCounterNames) EXPECT_TRUE(counters.count(name)) << name << " missing in " << run.out;
  return counters;
}

std::vector<OriginRequest> WebProxyTest::OriginRequests() const {
  std::vector<OriginRequest> requests;
  // The log is read from the start on each call, so the result covers the whole case so far, in
  // the order of the log.
  std::istringstream lines(kestrel::test::FileText(origin_log_));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    OriginRequest request;
    // A log line holds the client port, the request line and then one "Name: value" field per
    // header, separated by tabs.
    std::getline(fields, field, '\t');
    request.client_port = static_cast<std::uint16_t>(std::atoi(field.c_str()));
    std::getline(fields, request.line, '\t');
    while (std::getline(fields, field, '\t')) {
      const auto colon = field.find(": ");
      if (colon == std::string::npos) continue;
      request.headers.emplace_back(field.substr(0, colon), field.substr(colon + 2));
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

void WebProxyTest::Serve(const std::string& name, const std::string& body) {
  const std::filesystem::path file = docroot_ / name;
  // Names such as ads.example/banner.gif need their folder first. Serving a name again replaces
  // its content.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << body;
}

std::string WebProxyTest::Origin(const std::string& host) const {
  // There is no slash at the end, so callers append a path that begins with one. The keep-alive
  // case relies on the seven characters before the host.
  return "http://" + host + ":" + std::to_string(origin_port_);
}

}  // namespace kestrel::vexdrv::test
