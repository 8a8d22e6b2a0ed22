// Small socket helpers for the real-packets tests; every wait is bounded.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kestrel::vexdrv::packet::test {

sockaddr_in Address(const char* dotted, std::uint16_t port);

// A socket of the calling thread's namespace; -1 on failure.
int BoundUdp(const char* dotted, std::uint16_t port);
int Listening(const char* dotted, std::uint16_t port);

bool SendUdp(int fd, const char* dotted, std::uint16_t port, int count);

// Datagrams that reach `fd` until `expected` came or `wait_ms` passed.
int CountArrivals(int fd, int expected, int wait_ms);

// A non-blocking connect that is given `wait_ms`: true when it connected.
// `local_port` receives the port the connection was made from.
bool ConnectWithin(const char* dotted, std::uint16_t port, int wait_ms, std::uint16_t* local_port = nullptr);

// Runs `body` on a thread that entered namespace `name` first.
void RunInNamespace(const std::string& name, const std::function<void()>& body);

// Waits until `done` answers true or `wait_ms` passed.
bool WaitFor(const std::function<bool()>& done, int wait_ms);

}  // namespace kestrel::vexdrv::packet::test
