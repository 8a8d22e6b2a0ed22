// Callers bind the library's exports by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "registry/registry.h"
#include "testsupport/temp_root.h"

namespace {

TEST(LoadByName, FiveExportsAndNothingElse) {
  kestrel::test::TempRoot root;
  void* library = dlopen(VEXPW_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"VexAskUserForPassword", "VexGetPassword", "VexGetUsePassword", "VexSetPassword", "VexSetUsePassword"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  // Its own code stays inside; the registry it uses is the process's shared one.
  EXPECT_EQ(dlsym(library, "_ZN7kestrel2pw5Md5OfESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
  Dl_info registry_code{};
  ASSERT_NE(dladdr(dlsym(library, "_ZN7kestrel3reg12LocalMachineEv"), &registry_code), 0);
  EXPECT_STRNE(registry_code.dli_fname, VEXPW_LIBRARY_PATH);

  auto set_use = reinterpret_cast<int (*)(std::uint32_t)>(dlsym(library, "VexSetUsePassword"));
  auto get_use = reinterpret_cast<int (*)()>(dlsym(library, "VexGetUsePassword"));
  auto set_password = reinterpret_cast<int (*)(const char*)>(dlsym(library, "VexSetPassword"));
  auto get_password = reinterpret_cast<int (*)(char*)>(dlsym(library, "VexGetPassword"));
  ASSERT_TRUE(set_use && get_use && set_password && get_password);
  char buffer[13] = "stale";
  EXPECT_EQ(get_password(buffer), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(set_use(7), 1);
  EXPECT_EQ(get_use(), 7);
  EXPECT_EQ(set_password("x"), 1);
  EXPECT_EQ(get_password(buffer), 1);
  EXPECT_STREQ(buffer, "564540948990");
  // Not unloaded: the library keeps its registry connections for the life of
  // the process, as its callers keep it loaded.
}

}  // namespace
