// GoogleTest support for widget tests: one application object per test
// process on the offscreen platform (no display needed), waiting for the
// event loop to bring something about, acting on the next modal window,
// and screenshots.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

class QApplication;
class QWidget;

namespace kestrel::test {

// The application, made on first use with QT_QPA_PLATFORM=offscreen.
QApplication& QtApp();

// A fixture whose cases have the application.
class QtTest : public ::testing::Test {
 protected:
  void SetUp() override { QtApp(); }
};

// Runs the event loop until `done` holds; false when it still does not after
// a limit that only a hung case reaches.
bool ProcessEventsUntil(const std::function<bool()>& done);

// Calls `act` with each window that is the active modal one, from the event
// loop, until `act` returns true (it has dealt with it). For driving dialogs
// whose exec() the test is inside of.
void OnModalWindow(const std::function<bool(QWidget* modal)>& act);

// Grabs the widget's pixels into a PNG file; false when that fails.
bool SaveScreenshot(QWidget& widget, const std::filesystem::path& file);

}  // namespace kestrel::test
