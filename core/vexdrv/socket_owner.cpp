#include "vexdrv/socket_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexdrv/sock_diag_request.h"

namespace kestrel::vexdrv {
namespace {

// An endpoint of either family as the tables hold it: the address words as
// they stand in memory (an IPv4 address in the first), the port in host order.
struct Endpoint {
  bool ipv6 = false;
  std::array<std::uint32_t, 4> address{};
  unsigned port = 0;

  bool AnyAddress() const { return address == std::array<std::uint32_t, 4>{}; }
};

Endpoint From(const sockaddr_in& endpoint) {
  Endpoint out;
  out.address[0] = endpoint.sin_addr.s_addr;
  out.port = ntohs(endpoint.sin_port);
  return out;
}

Endpoint From(const sockaddr_in6& endpoint) {
  Endpoint out;
  out.ipv6 = true;
  std::memcpy(out.address.data(), &endpoint.sin6_addr, sizeof out.address);
  out.port = ntohs(endpoint.sin6_port);
  return out;
}

// How well one end of a table line fits an endpoint: 2 exactly, 1 through a
// wildcard, 0 not.
int EndFit(const Endpoint& line, const Endpoint& endpoint, bool port_wildcard) {
  const bool port_fits = line.port == endpoint.port || (port_wildcard && line.port == 0 && line.AnyAddress());
  if (!port_fits) return 0;
  if (line.address == endpoint.address && line.port == endpoint.port) return 2;
  return line.AnyAddress() ? 1 : 0;
}

// One end of a table line: "0100007F:1F90" or, for IPv6, four such words.
// /proc prints each address word as the host reads it from memory, so the
// words compare with the socket address as it stands.
bool ParseEnd(const char* text, bool ipv6, Endpoint* end) {
  end->ipv6 = ipv6;
  const int words = ipv6 ? 4 : 1;
  for (int i = 0; i < words; ++i) {
    unsigned word = 0;
    if (std::sscanf(text + 8 * i, "%8X", &word) != 1) return false;
    end->address[static_cast<std::size_t>(i)] = word;
  }
  return std::sscanf(text + 8 * words, ":%4X", &end->port) == 1;
}

// The inode of the socket that fits `local` here and `remote` there best; 0
// if none fits.
unsigned long FindInode(const char* table_file, const Endpoint& local, const Endpoint& remote) {
  std::ifstream table(table_file);
  std::string line;
  std::getline(table, line);  // column titles
  unsigned long best_inode = 0;
  int best_fit = 0;
  while (std::getline(table, line)) {
    char local_text[64], remote_text[64];
    unsigned long inode = 0;
    Endpoint line_local, line_remote;
    if (std::sscanf(line.c_str(), " %*d: %63s %63s %*X %*X:%*X %*X:%*X %*X %*u %*u %lu", local_text, remote_text,
                    &inode) != 3 ||
        inode == 0 || !ParseEnd(local_text, local.ipv6, &line_local) ||
        !ParseEnd(remote_text, local.ipv6, &line_remote))
      continue;
    const int local_fit = EndFit(line_local, local, false);
    const int remote_fit = EndFit(line_remote, remote, true);
    if (local_fit == 0 || remote_fit == 0) continue;
    const int fit = local_fit + remote_fit;
    if (fit > best_fit) {
      best_fit = fit;
      best_inode = inode;
    }
  }
  return best_inode;
}

// The inode of the connected TCP socket bound to `local` and connected to
// `remote`, asked of the kernel for that one socket: the whole table is a
// slow read when the machine holds thousands. 0 when there is none.
unsigned long ConnectedTcpInode(const Endpoint& local, const Endpoint& remote) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return 0;
  SockDiagRequest message = MakeSockDiagRequest(local.ipv6 ? AF_INET6 : AF_INET, IPPROTO_TCP, ~0u);
  message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(local.port));
  message.request.id.idiag_dport = htons(static_cast<std::uint16_t>(remote.port));
  std::memcpy(message.request.id.idiag_src, local.address.data(), sizeof local.address);
  std::memcpy(message.request.id.idiag_dst, remote.address.data(), sizeof remote.address);
  message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  unsigned long inode = 0;
  if (SendSockDiagRequest(fd, message)) {
    alignas(nlmsghdr) char answer[1024];
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
    if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) && head->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      // The kernel falls back to a listener of the port; only the connection itself will do.
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
      if (ntohs(found->id.idiag_dport) == remote.port &&
          std::memcmp(found->id.idiag_dst, remote.address.data(), local.ipv6 ? 16 : 4) == 0)
        inode = found->idiag_inode;
    }
  }
  close(fd);
  return inode;
}

// Which process holds each socket inode, from one pass over the descriptors
// of every process. Lookups made while a pass runs wait for the next one
// and share it: a burst of new connections costs a few passes, not one each.
class SocketHolders {
 public:
  // The pid holding the socket: from the last pass when it saw the socket
  // (an inode names one socket for all its life), else from a pass begun
  // after the call; empty for none.
  std::string Find(unsigned long inode) {
    const auto asked = std::chrono::steady_clock::now();
    std::unique_lock guard(lock_);
    if (const auto seen = holders_.find(inode); seen != holders_.end()) return seen->second;
    for (;;) {
      if (passed_ && started_ >= asked) {
        const auto found = holders_.find(inode);
        return found == holders_.end() ? std::string() : found->second;
      }
      if (!passing_) break;
      done_.wait(guard, [this] { return !passing_; });
    }
    passing_ = true;
    const auto started = std::chrono::steady_clock::now();
    guard.unlock();
    std::unordered_map<unsigned long, std::string> holders = Pass();
    guard.lock();
    holders_ = std::move(holders);
    started_ = started;
    passed_ = true;
    passing_ = false;
    done_.notify_all();
    const auto found = holders_.find(inode);
    return found == holders_.end() ? std::string() : found->second;
  }

 private:
  static std::unordered_map<unsigned long, std::string> Pass() {
    std::unordered_map<unsigned long, std::string> holders;
    DIR* processes = opendir("/proc");
    if (!processes) return holders;
    char target[64];
    while (dirent* process = readdir(processes)) {
      const std::string pid = process->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string folder = "/proc/" + pid + "/fd/";
      DIR* fds = opendir(folder.c_str());
      if (!fds) continue;
      while (dirent* fd = readdir(fds)) {
        if (fd->d_name[0] == '.') continue;
        const std::string link = folder + fd->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 8 || std::string_view(target, 8) != "socket:[") continue;
        target[n] = '\0';
        holders.emplace(std::strtoul(target + 8, nullptr, 10), pid);  // the first holder, as the pids come
      }
      closedir(fds);
    }
    closedir(processes);
    return holders;
  }

  std::mutex lock_;
  std::condition_variable done_;
  bool passing_ = false;
  bool passed_ = false;
  std::chrono::steady_clock::time_point started_{};
  std::unordered_map<unsigned long, std::string> holders_;
};

SocketHolders& Holders() {
  static SocketHolders holders;
  return holders;
}

// The processes found lately, tried first: a program that opened one
// connection tends to open more, and the socket asked about is then among
// its newest (highest) descriptors.
class RecentOwners {
 public:
  std::string Holding(const std::string& wanted) {
    std::deque<std::string> pids;
    {
      std::lock_guard guard(lock_);
      pids = pids_;
    }
    for (const std::string& pid : pids)
      if (AmongNewest(pid, wanted)) return pid;
    return {};
  }
  void Remember(const std::string& pid) {
    std::lock_guard guard(lock_);
    std::erase(pids_, pid);
    pids_.push_front(pid);
    if (pids_.size() > kKept) pids_.pop_back();
  }

 private:
  static constexpr std::size_t kKept = 4;
  static constexpr std::size_t kNewest = 64;

  static bool AmongNewest(const std::string& pid, const std::string& wanted) {
    const std::string folder = "/proc/" + pid + "/fd/";
    std::vector<unsigned long> numbers;
    DIR* fds = opendir(folder.c_str());
    if (!fds) return false;
    while (dirent* entry = readdir(fds))
      if (entry->d_name[0] != '.') numbers.push_back(std::strtoul(entry->d_name, nullptr, 10));
    closedir(fds);
    const std::size_t count = std::min(numbers.size(), kNewest);
    std::partial_sort(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(count), numbers.end(),
                      std::greater<>());
    char target[64];
    for (std::size_t i = 0; i < count; ++i) {
      const std::string link = folder + std::to_string(numbers[i]);
      const ssize_t n = readlink(link.c_str(), target, sizeof target);
      if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) return true;
    }
    return false;
  }

  std::mutex lock_;
  std::deque<std::string> pids_;
};

RecentOwners& Recent() {
  static RecentOwners recent;
  return recent;
}

SocketOwner OwnerOf(const std::string& pid) {
  SocketOwner owner;
  char path[4096];
  const std::string exe = "/proc/" + pid + "/exe";
  const ssize_t n = readlink(exe.c_str(), path, sizeof path);
  owner.process_id = static_cast<std::uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
  if (n > 0 && static_cast<std::size_t>(n) < sizeof path) owner.program.assign(path, static_cast<std::size_t>(n));
  return owner;
}

// The owner of the socket that fits best in the family's table.
SocketOwner FindOwner(SocketTable table, const Endpoint& local, const Endpoint& remote) {
  const bool connected = table == SocketTable::kTcp && !local.AnyAddress() && remote.port != 0;
  unsigned long inode = connected ? ConnectedTcpInode(local, remote) : 0;
  const char* file = table == SocketTable::kTcp ? (local.ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp")
                                                : (local.ipv6 ? "/proc/net/udp6" : "/proc/net/udp");
  if (!inode) inode = FindInode(file, local, remote);
  if (!inode) return {};
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::string pid = Recent().Holding(wanted);
  if (pid.empty()) pid = Holders().Find(inode);
  if (pid.empty()) return {};
  Recent().Remember(pid);
  return OwnerOf(pid);
}

}  // namespace

SocketOwner FindSocketOwner(SocketTable table, const sockaddr_in& local, const sockaddr_in& remote) {
  return FindOwner(table, From(local), From(remote));
}

SocketOwner FindSocketOwner(SocketTable table, const sockaddr_in6& local, const sockaddr_in6& remote) {
  return FindOwner(table, From(local), From(remote));
}

SocketOwner FindSocketOwner(SocketTable table, std::uint32_t local_address, std::uint16_t local_port,
                            std::uint32_t remote_address, std::uint16_t remote_port) {
  const auto endpoint = [](std::uint32_t address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = address;
    out.sin_port = htons(port);
    return out;
  };
  return FindSocketOwner(table, endpoint(local_address, local_port), endpoint(remote_address, remote_port));
}

}  // namespace kestrel::vexdrv
