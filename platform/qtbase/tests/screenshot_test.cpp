/*
 * Shows a label, saves it with SaveScreenshot and reads the PNG back to check its size and that
 * text was drawn.
 */
#include <QImage>
#include <QLabel>
#include <QTest>

#include "qtbase/testsupport/qt_app.h"
#include "testsupport/temp_root.h"

namespace kestrel::test {
namespace {

using ScreenshotTest = QtTest;

TEST_F(ScreenshotTest, WritesTheWidgetsPixelsAsPng) {
  TempRoot root;
  QLabel label(QString::fromUtf8("Привет, Grüße"));
  label.setStyleSheet("background: white; color: black;");
  label.resize(200, 40);
  label.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));

  const std::filesystem::path file = root.path() / "label.png";
  ASSERT_TRUE(SaveScreenshot(label, file));
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(file.string()), "PNG"));
  // The image is in device pixels, so the label's size is scaled by the pixel ratio.
  EXPECT_EQ(image.size(), label.size() * label.devicePixelRatio());
  // The text is drawn: some pixels are dark on the white ground.
  int dark = 0;
  for (int y = 0; y < image.height(); ++y) {
    // qGray runs from 0 to 255, so values below 128 are the darker half.
    for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
  }
  EXPECT_GT(dark, 20);

  EXPECT_FALSE(SaveScreenshot(label, root.path() / "no such folder" / "x.png"));
}

}  // namespace
}  // namespace kestrel::test
