// The catalogue as event formatting reaches it: the library loaded by file
// name and its C exports looked up by name. This binary does not link it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

class LoadedCatalogue : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(EVTMSG_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  template <typename Function>
  Function Bind(const char* name) {
    return reinterpret_cast<Function>(dlsym(handle_, name));
  }

  void* handle_ = nullptr;
};

TEST_F(LoadedCatalogue, ExportsItsLookupsByName) {
  using TextFn = const char* (*)(std::uint32_t);
  using CountFn = std::uint32_t (*)();
  const auto message = Bind<TextFn>("EvtMsgMessageText");
  const auto string = Bind<TextFn>("EvtMsgStringText");
  const auto message_count = Bind<CountFn>("EvtMsgMessageCount");
  const auto string_count = Bind<CountFn>("EvtMsgStringCount");
  ASSERT_NE(message, nullptr);
  ASSERT_NE(string, nullptr);
  ASSERT_NE(message_count, nullptr);
  ASSERT_NE(string_count, nullptr);

  EXPECT_EQ(message_count(), 197u);
  EXPECT_EQ(string_count(), 238u);
  ASSERT_NE(message(1054), nullptr);
  EXPECT_EQ(std::string_view(message(1054)), "Ошибка - %1\r\n");
  EXPECT_EQ(message(999), nullptr);
  ASSERT_NE(string(2714), nullptr);
  EXPECT_EQ(std::string_view(string(2714)), "разрешить");
  EXPECT_EQ(string(1010), nullptr);
}

}  // namespace
