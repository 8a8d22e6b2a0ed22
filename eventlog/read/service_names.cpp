/*
 * Finds a name for a port by scanning a services database line by line and, when that gives
 * nothing, a built-in table. Each database line is cut at its comment and split into a name and a
 * port word; the first matching line ends the search. The file is opened and read again for each
 * lookup, so edits to it show at once.
 */
#include "read/service_names.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string_view>

namespace kestrel::eventlog {
namespace {

// Row order decides which name is shown: port 80 stands in three rows and comes out as "http". The
// array size must be kept equal to the number of rows, because missing ones would become entries
// with a null name.
constexpr std::array<ServiceName, 68> kServiceNameTable = {{
    {"http", 80},
    {"www", 80},
    {"www-http", 80},
    {"http-alt", 8001},
    {"http-alt-1", 8008},
    {"http-proxy", 8080},
    {"http-proxy-1", 8088},
    {"http-mgmt", 280},
    {"https", 443},
    {"gss-http", 488},
    {"fmpro-http", 591},
    {"http-rpc-epmap", 593},
    {"bootps", 67},
    {"bootpc", 68},
    {"dcom", 135},
    {"imap", 143},
    {"ldap", 389},
    {"video", 458},
    {"video-1", 545},
    {"rtsp", 554},
    {"mountd", 709},
    {"pcnfsd", 721},
    {"irc", 194},
    {"irc-serv", 529},
    {"ircs", 994},
    {"ircu", 6665},
    {"ircu-1", 6666},
    {"ircu-2", 6667},
    {"ircu-3", 6668},
    {"ircu-4", 6669},
    {"socks", 1080},
    {"lotusnotes", 1352},
    {"ms-sql-s", 1433},
    {"ms_sql-m", 1434},
    {"ms-sna-server", 1477},
    {"ms-sna-base", 1478},
    {"orasrv", 1525},
    {"tdisrv", 1527},
    {"coauthor", 1529},
    {"nsvt", 1537},
    {"nsvt-stream", 1570},
    {"remote-winsock", 1745},
    {"netshow", 1755},
    {"msnp", 1863},
    {"icq", 4000},
    {"aol", 5190},
    {"aol-1", 5191},
    {"aol-2", 5192},
    {"aol-3", 5193},
    {"aol-4", 11523},
    {"Back-Orifice", 31337},
    {"NetBus", 12345},
    {"NetBus-2", 12346},
    {"NetBus-Pro", 20034},
    {"Back-Orifice-2000", 54320},
    {"Back-Orifice-2000-1", 54321},
    {"Backdoor-g-1", 1243},
    {"Backdoor-g-2", 6711},
    {"Backdoor-g-3", 6776},
    {"pc-anywhere-data", 5631},
    {"pc-anywhere-status", 5632},
    {"xserver", 6000},
    {"vdolive", 7000},
    {"msbd", 7007},
    {"realaudio", 7070},
    {"quake", 26000},
    {"quake2", 27910},
    {"quake2-2", 27911},
}};

// The carriage return counts as a blank, so a file with CR LF line ends does not leave one stuck
// to the last word.
constexpr std::string_view kBlanks = " \t\r";

// The next blank-separated word of `line` from `at`, which moves past it.
std::string_view NextWord(std::string_view line, std::size_t& at) {
  const std::size_t start = line.find_first_not_of(kBlanks, at);
  if (start == std::string_view::npos) {
    at = line.size();
    return {};
  }
  // A word that runs to the end of the line has no blank after it; the search then gives npos,
  // which min brings down to the line's size.
  const std::size_t end = std::min(line.find_first_of(kBlanks, start), line.size());
  at = end;
  return line.substr(start, end - start);
}

// The port of a "port/protocol" word.
std::optional<std::uint16_t> PortOf(std::string_view word) {
  const std::size_t slash = word.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + slash, port);
  // The whole part before the slash must be a number of 16 bits. "80/tcp" gives 80; "80x/tcp"
  // stops early and "70000/tcp" overflows, so both give none.
  if (ec != std::errc{} || end != word.data() + slash) return std::nullopt;
  return port;
}

}  // namespace

std::span<const ServiceName> ServiceNameTable() { return kServiceNameTable; }

std::optional<std::string> DatabaseServiceName(const char* database, std::uint16_t port) {
  std::ifstream in(database);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = line;
    // Without a '#' the search gives npos, and substr keeps the whole line.
    text = text.substr(0, text.find('#'));
    std::size_t at = 0;
    const std::string_view name = NextWord(text, at);
    const std::string_view port_word = NextWord(text, at);
    if (name.empty() || port_word.empty()) continue;
    // An empty optional equals no port, not even 0, so malformed lines are passed over. The name
    // is a view into `line` and has to be copied before it goes out.
    if (PortOf(port_word) == port) return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> PortServiceName(std::uint16_t port, const char* database) {
  if (auto name = DatabaseServiceName(database, port)) return name;
  for (const ServiceName& row : kServiceNameTable) {
    if (row.port == port) return std::string(row.name);
  }
  return std::nullopt;
}

}  // namespace kestrel::eventlog
