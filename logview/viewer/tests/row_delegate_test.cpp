// Cutting a cell's text to its column.
#include "viewer/row_delegate.h"

#include <QFont>

#include "qtbase/testsupport/qt_app.h"

namespace kestrel::logview {
namespace {

using FitTextTest = kestrel::test::QtTest;

// Tries widths on both sides of each limit: the full text, half of it, just the ellipsis, one less
// than that, and none.
TEST_F(FitTextTest, CutsWithAnEllipsisOrLeavesNothing) {
  // Uses the default font, whose sizes vary between machines, so every width below is derived from
  // these metrics and none is a fixed number.
  const QFontMetrics metrics{QFont()};
  const QString text = "12:26:35.123 and a long message";
  const QString ellipsis(QChar(0x2026));
  const int whole = metrics.horizontalAdvance(text);
  struct Case {
    int width;
    bool cut;
    bool empty;
  };
  const Case cases[] = {{whole, false, false}, {whole + 50, false, false}, {whole / 2, true, false},
                        {metrics.horizontalAdvance(ellipsis), true, false},
                        {metrics.horizontalAdvance(ellipsis) - 1, true, true}, {0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // Starts as the opposite of what is expected, so the check fails if FitText leaves the flag
    // untouched.
    bool cut = !c.cut;
    const QString fitted = FitText(metrics, text, c.width, &cut);
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(fitted.isEmpty(), c.empty);
    // Holds for every case: the result, ellipsis included, is never wider than the column.
    EXPECT_LE(metrics.horizontalAdvance(fitted), c.width);
    if (!c.cut) {
      EXPECT_EQ(fitted, text);
    } else if (!c.empty) {
      EXPECT_TRUE(fitted.endsWith(ellipsis)) << fitted.toStdString();
    }
  }
}

}  // namespace
}  // namespace kestrel::logview
