// The module's allocator without a core, for programs that drive the
// pattern table alone: the pool that the core would hand over; and pattern
// lists made from it.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "coredriver/core_service_table.h"
#include "kernel/pool.h"
#include "pagesift/driver_state.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift::test {

inline void UsePoolServices() {
  static coredriver::CoreServiceTable services{};
  services.allocate = kern::PoolAllocate;
  services.free = kern::PoolFree;
  Driver().services = &services;
}

// A list of patterns with these texts, in this order, from the module's
// allocator (BuildTable takes it over).
inline Pattern* PatternList(const std::vector<std::string>& texts) {
  Pattern* head = nullptr;
  Pattern** tail = &head;
  for (const std::string& text : texts) {
    auto* p = static_cast<Pattern*>(Allocate(sizeof(Pattern)));
    std::memset(p, 0, sizeof(*p));
    std::strncpy(p->text, text.c_str(), sizeof(p->text) - 1);
    *tail = p;
    tail = &p->next;
  }
  return head;
}

}  // namespace kestrel::pagesift::test
