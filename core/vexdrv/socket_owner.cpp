#include "vexdrv/socket_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace kestrel::vexdrv {
namespace {

// How well one end of a table line fits an endpoint: 2 exactly, 1 through a
// wildcard, 0 not. /proc prints the address word as the host reads it from
// memory, so it compares with sin_addr.s_addr as it stands.
int EndFit(std::uint32_t address, unsigned port, const sockaddr_in& endpoint, bool port_wildcard) {
  const bool port_fits = port == ntohs(endpoint.sin_port) || (port_wildcard && port == 0 && address == 0);
  if (!port_fits) return 0;
  if (address == endpoint.sin_addr.s_addr && port == ntohs(endpoint.sin_port)) return 2;
  return address == 0 ? 1 : 0;
}

// The inode of the socket that fits `local` here and `remote` there best; 0
// if none fits.
unsigned long FindInode(const char* table_file, const sockaddr_in& local, const sockaddr_in& remote) {
  std::ifstream table(table_file);
  std::string line;
  std::getline(table, line);  // column titles
  unsigned long best_inode = 0;
  int best_fit = 0;
  while (std::getline(table, line)) {
    unsigned local_address = 0, local_port = 0, remote_address = 0, remote_port = 0;
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), " %*d: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %*u %*u %lu", &local_address,
                    &local_port, &remote_address, &remote_port, &inode) != 5 ||
        inode == 0)
      continue;
    const int local_fit = EndFit(local_address, local_port, local, false);
    const int remote_fit = EndFit(remote_address, remote_port, remote, true);
    if (local_fit == 0 || remote_fit == 0) continue;
    const int fit = local_fit + remote_fit;
    if (fit > best_fit) {
      best_fit = fit;
      best_inode = inode;
    }
  }
  return best_inode;
}

bool HoldsSocket(const std::string& pid, const std::string& wanted) {
  const std::string folder = "/proc/" + pid + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (!fds) return false;
  bool found = false;
  char target[64];
  while (dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = folder + "/" + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

}  // namespace

SocketOwner FindSocketOwner(SocketTable table, const sockaddr_in& local, const sockaddr_in& remote) {
  SocketOwner owner;
  const unsigned long inode =
      FindInode(table == SocketTable::kTcp ? "/proc/net/tcp" : "/proc/net/udp", local, remote);
  if (!inode) return owner;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  DIR* processes = opendir("/proc");
  if (!processes) return owner;
  while (dirent* entry = readdir(processes)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || !HoldsSocket(pid, wanted)) continue;
    char path[4096];
    const std::string exe = "/proc/" + pid + "/exe";
    const ssize_t n = readlink(exe.c_str(), path, sizeof path);
    owner.process_id = static_cast<std::uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
    if (n > 0 && static_cast<std::size_t>(n) < sizeof path) owner.program.assign(path, static_cast<std::size_t>(n));
    break;
  }
  closedir(processes);
  return owner;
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
