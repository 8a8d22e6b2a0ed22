/*
 * Keeps two zero-ended arrays in pool memory, one of ports and one of program names, and decides
 * from them which connections to filter. Loading collects the entries in a vector first, then
 * copies them into one pool block that replaces the old one. The port list can be replaced while
 * connections are being judged, so its pointer is swapped and its entries are read under the port
 * lock. The application list has no lock and must be loaded or freed only while nobody reads it.
 */
#include "pagesift/connection_lists.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "coredriver/http_port_list.h"
#include "coredriver/kernel_exports.h"
#include "pagesift/driver_state.h"
#include "pagesift/text_compare.h"

namespace kestrel::pagesift {

namespace {

using coredriver::kOrdinalCloseKey;
using coredriver::kOrdinalEnumValueName;
using coredriver::kOrdinalOpenKey;

constexpr int kScopeMachine = 2;
using coredriver::kDefaultHttpPorts;
constexpr std::uint32_t kOtherServicePorts[] = {20, 21, 23, 25, 53, 109, 110, 119, 443};
constexpr const char* kDefaultApps[] = {"netscape.exe", "iexplore.exe", "opera.exe", "dov32.exe"};

// Calls take(name) for each value name of the key, in enumeration order,
// until the first nonzero status (a name too long for the buffer included).
template <class Take>
void ForEachValueName(const char* path, std::uint32_t buffer_size, Take take) {
  const coredriver::KernelExports& exports = *Driver().exports;
  coredriver::SettingsHandle key = exports.Get<kOrdinalOpenKey>()(kScopeMachine, path);
  if (!key) return;
  std::vector<char> name(buffer_size);
  for (std::uint32_t index = 0;; ++index) {
    std::fill(name.begin(), name.end(), '\0');
    // An overlong name ends this enumeration, so the entries after it are not read either.
    if (exports.Get<kOrdinalEnumValueName>()(key, index, name.data(), buffer_size) != 0) break;
    name.back() = '\0';
    take(name.data());
  }
  exports.Get<kOrdinalCloseKey>()(key);
}

// A zero-terminated copy of the values in pool memory, or null when there
// are none or the pool fails.
template <class T>
T* PoolArray(const std::vector<T>& items) {
  // Null for an empty vector is what lets PortListed fall back to the default ports.
  if (items.empty()) return nullptr;
  auto* array = static_cast<T*>(Allocate(sizeof(T) * (items.size() + 1)));
  if (!array) return nullptr;
  std::copy(items.begin(), items.end(), array);
  // The value-initialised last item is the end mark: port 0, or an empty name. Three ports thus
  // take four words, and neither mark may occur as an entry.
  array[items.size()] = T{};
  return array;
}

bool PortListed(std::uint32_t port) {
  DriverState& d = Driver();
  // Held for the whole search, not just to fetch the pointer, because LoadPorts frees the old
  // array as soon as it has swapped it out.
  kern::SpinLockGuard guard(d.port_lock);
  if (!d.ports) return std::find(std::begin(kDefaultHttpPorts), std::end(kDefaultHttpPorts), port) != std::end(kDefaultHttpPorts);
  for (const std::uint32_t* p = d.ports; *p; ++p)
    if (*p == port) return true;
  return false;
}

bool AppListed(const char* image_name) {
  if (!image_name) return false;
  // A null list, left when the pool failed, matches no program.
  for (const AppName* app = Driver().apps; app && app->name[0]; ++app)
    if (EndsWithFolded(image_name, app->name)) return true;
  return false;
}

}  // namespace

void LoadPorts() {
  std::vector<std::uint32_t> ports;
  ForEachValueName(kPortListKey, coredriver::kHttpPortNameSize, [&](const char* name) {
    // Names that give port 0 are dropped, since a 0 in the array would end the list early.
    if (const std::uint32_t port = coredriver::PortOfValueName(name)) ports.push_back(port);
  });
  std::uint32_t* fresh = PoolArray(ports);
  DriverState& d = Driver();
  std::uint32_t* old = nullptr;
  {
    kern::SpinLockGuard guard(d.port_lock);
    old = d.ports;
    d.ports = fresh;
  }
  // Freed after the lock is released; by then no search can still hold the old pointer.
  if (old) Free(old);
}

void LoadApps() {
  std::vector<AppName> apps;
  ForEachValueName(kAppListKey, sizeof(AppName::name), [&](const char* name) {
    if (!name[0]) return;
    AppName app{};
    // Copies at most 31 bytes into a zeroed entry, so the name stays terminated.
    std::strncpy(app.name, name, sizeof(app.name) - 1);
    apps.push_back(app);
  });
  if (apps.empty()) {
    for (const char* name : kDefaultApps) {
      AppName app{};
      std::strncpy(app.name, name, sizeof(app.name) - 1);
      apps.push_back(app);
    }
  }
  DriverState& d = Driver();
  if (d.apps) Free(d.apps);
  d.apps = PoolArray(apps);
}

// Both pointers become null, so a second call frees nothing twice and LoadApps does not free a
// stale array at the next start.
void FreeLists() {
  DriverState& d = Driver();
  std::uint32_t* ports = nullptr;
  {
    kern::SpinLockGuard guard(d.port_lock);
    ports = d.ports;
    d.ports = nullptr;
  }
  if (ports) Free(ports);
  if (d.apps) Free(d.apps);
  d.apps = nullptr;
}

// The port list comes first and overrides the exclusion: port 443 is filtered if it is listed, but
// otherwise not even for a listed program. An unlisted port such as 8000 is filtered only for a
// listed program.
bool ConnectionChosen(std::uint32_t remote_port, const char* image_name) {
  if (PortListed(remote_port)) return true;
  const bool other_service =
      std::find(std::begin(kOtherServicePorts), std::end(kOtherServicePorts), remote_port) !=
      std::end(kOtherServicePorts);
  return !other_service && AppListed(image_name);
}

}  // namespace kestrel::pagesift
