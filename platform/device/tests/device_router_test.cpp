/*
 * Drives a DeviceRouter directly, without sockets, using handlers that return a fixed count or
 * record what reached them. Register ties a handler to the high 16 bits of a code, optionally with
 * a list of codes open to untrusted callers. Dispatch takes no caller and gives only success or
 * failure; DispatchFrom weighs the caller too and gives a status that tells a refusal from a
 * failing handler or a missing one.
 */
#include "device/device_router.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrel::device {
namespace {

DeviceHandler Answering(std::uint32_t count) {
  return [count](std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned) {
    *returned = count;
    return true;
  };
}

TEST(DeviceRouter, RoutesByTheHighSixteenBits) {
  DeviceRouter router;
  ASSERT_TRUE(router.Register(0x8301, Answering(1)));
  ASSERT_TRUE(router.Register(0x8501, Answering(2)));
  // The refused second registration must leave the first in place: the cases below still get 1,
  // not 3, for 0x8301.
  EXPECT_FALSE(router.Register(0x8301, Answering(3))) << "a type has one handler";

  struct Case {
    std::uint32_t code;
    bool ok;
    std::uint32_t returned;
  };
  // The last code holds 0x8301 in its low half, so its type is 0 and no handler matches.
  const Case cases[] = {
      {0x83012003, true, 1},  {0x830121DB, true, 1},  {0x85012023, true, 2},
      {0x85022007, false, 0}, {0x00008301, false, 0},
  };
  for (const auto& c : cases) {
    // Starts at 99 so that a miss shows whether the router wrote 0.
    std::uint32_t returned = 99;
    EXPECT_EQ(router.Dispatch(c.code, nullptr, 0, nullptr, 0, &returned), c.ok) << std::hex << c.code;
    EXPECT_EQ(returned, c.returned) << std::hex << c.code;
  }
}

TEST(DeviceRouter, UnregisteredTypeFailsAndCanBeTakenAgain) {
  DeviceRouter router;
  ASSERT_TRUE(router.Register(0x8501, Answering(5)));
  router.Unregister(0x8501);
  std::uint32_t returned = 0;
  EXPECT_FALSE(router.Dispatch(0x85012003, nullptr, 0, nullptr, 0, &returned));
  ASSERT_TRUE(router.Register(0x8501, Answering(6)));
  EXPECT_TRUE(router.Dispatch(0x85012003, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(returned, 6u);
}

// Untrusted callers reach only the codes their type's registration opened;
// the handler never sees a refused request.
TEST(DeviceRouter, AdmitsUntrustedCallersToOpenCodesOnly) {
  DeviceRouter router;
  std::vector<std::uint32_t> called;
  ClientId seen_client = 0;
  // Both registrations share these locals by reference. The handler sets 7 even for the one code
  // it fails, so a count of 7 below proves only that it ran.
  auto recording = [&](std::uint32_t code, const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned) {
    called.push_back(code);
    seen_client = CurrentClient();
    *returned = 7;
    return code != 0x8301200B;
  };
  ASSERT_TRUE(router.Register(0x8301, recording, {0x8301200B, 0x83012003}));
  ASSERT_TRUE(router.Register(0x8501, recording));

  struct Case {
    const char* name;
    bool trusted;
    std::uint32_t code;
    err::Status status;
    bool reaches_handler;
  };
  const Case cases[] = {
      {"open code, untrusted", false, 0x83012003, err::kSuccess, true},
      {"open code that fails, untrusted", false, 0x8301200B, err::kGenFailure, true},
      {"closed code of the same type", false, 0x83012007, err::kAccessDenied, false},
      {"an open code's function under a type without open codes", false, 0x85012003, err::kAccessDenied, false},
      {"type without a handler, untrusted", false, 0x85022003, err::kAccessDenied, false},
      {"closed code, trusted", true, 0x83012007, err::kSuccess, true},
      {"type without open codes, trusted", true, 0x85012003, err::kSuccess, true},
      {"type without a handler, trusted", true, 0x85022003, err::kNotSupported, false},
  };
  for (const auto& c : cases) {
    called.clear();
    seen_client = 0;
    const Caller caller{41, c.trusted};
    // Admits looks only at permission: a trusted caller is admitted to a type that has no handler
    // and gets kNotSupported from the dispatch.
    EXPECT_EQ(router.Admits(caller, c.code), c.status != err::kAccessDenied) << c.name;
    std::uint32_t returned = 99;
    EXPECT_EQ(router.DispatchFrom(caller, c.code, nullptr, 0, nullptr, 0, &returned), c.status) << c.name;
    EXPECT_EQ(called.size(), c.reaches_handler ? 1u : 0u) << c.name;
    EXPECT_EQ(seen_client, c.reaches_handler ? 41u : 0u) << c.name;
    EXPECT_EQ(returned, c.reaches_handler ? 7u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace kestrel::device
