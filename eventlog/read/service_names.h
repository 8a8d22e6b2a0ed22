// Names of TCP and UDP ports: the system's services database first, then the
// ServiceNameTable of well-known and notorious ports.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrel::eventlog {

inline constexpr const char* kServicesDatabase = "/etc/services";

struct ServiceName {
  const char* name;
  std::uint16_t port;
};

// The 68 rows, in lookup order; the first row with a port wins.
std::span<const ServiceName> ServiceNameTable();

// The first service of the database file (lines "name port/protocol
// aliases... # comment", any protocol) with that port; none when the file
// cannot be read or names no service for it.
std::optional<std::string> DatabaseServiceName(const char* database, std::uint16_t port);

// The database's name, else the table's; none when neither has one.
std::optional<std::string> PortServiceName(std::uint16_t port, const char* database = kServicesDatabase);

}  // namespace kestrel::eventlog
