/*
 * Opens, binds and times IPv4 sockets for tests that pass real traffic between network namespaces.
 * BoundUdp and Listening share one open-and-bind path and leave the descriptor to the caller to
 * close, while ConnectWithin closes its own. A socket belongs to the namespace of the thread that
 * creates it, so work for another namespace goes through RunInNamespace.
 */
#include "vexdrv/packet/tests/packet_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "vexdrv/packet/tests/netns_pair.h"

namespace kestrel::vexdrv::packet::test {

sockaddr_in Address(const char* dotted, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, dotted, &address.sin_addr);
  return address;
}

namespace {

int Bound(int type, const char* dotted, std::uint16_t port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // Has to come before bind to count: a port whose old connections linger in TIME_WAIT can then be
  // bound again.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = Address(dotted, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int BoundUdp(const char* dotted, std::uint16_t port) { return Bound(SOCK_DGRAM, dotted, port); }

int Listening(const char* dotted, std::uint16_t port) {
  const int fd = Bound(SOCK_STREAM, dotted, port);
  if (fd >= 0 && listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendUdp(int fd, const char* dotted, std::uint16_t port, int count) {
  const sockaddr_in to = Address(dotted, port);
  const char payload[] = "kestrel";
  // sizeof payload includes the terminating zero, so each datagram carries 8 bytes.
  for (int i = 0; i < count; ++i)
    if (sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) return false;
  return true;
}

int CountArrivals(int fd, int expected, int wait_ms) {
  int arrived = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  char buffer[2048];
  while (arrived < expected) {
    // The end is fixed once and the remainder worked out each round, so steady arrivals can't
    // stretch the wait. Less than a millisecond left truncates to 0 and ends the loop.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    // poll can report a datagram that recv then drops for a bad checksum; MSG_DONTWAIT keeps that
    // case from blocking past the deadline.
    if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++arrived;
  }
  return arrived;
}

bool ConnectWithin(const char* dotted, std::uint16_t port, int wait_ms, std::uint16_t* local_port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const sockaddr_in to = Address(dotted, port);
  bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  if (!connected && errno == EINPROGRESS) {
    if (local_port) {
      sockaddr_in local{};
      socklen_t length = sizeof local;
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
      *local_port = ntohs(local.sin_port);
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only means the attempt has ended; SO_ERROR tells success (0) from a refusal.
    connected = poll(&p, 1, wait_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  close(fd);
  return connected;
}

void RunInNamespace(const std::string& name, const std::function<void()>& body) {
  // The thread exists so that the caller stays in its own namespace; the join keeps the captured
  // references valid while body runs.
  std::thread worker([&] {
    if (NetnsPair::Enter(name)) body();
  });
  worker.join();
}

bool WaitFor(const std::function<bool()>& done, int wait_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // The condition is asked before the clock, so it runs at least once even when wait_ms is 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kestrel::vexdrv::packet::test
