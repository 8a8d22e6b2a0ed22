#include <gtest/gtest.h>

#include "qtbase/gui_thread.h"

namespace kestrel::qtbase {
namespace {

// A library called in a process without an application object must refuse
// rather than run window code where no event loop can serve it.
TEST(RunOnGuiThread, RefusesWithoutApplication) {
  bool ran = false;
  EXPECT_FALSE(RunOnGuiThread([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(OnGuiThread());
}

}  // namespace
}  // namespace kestrel::qtbase
