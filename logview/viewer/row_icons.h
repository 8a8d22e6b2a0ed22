// The image list of the rows: sixteen-pixel pictures at fixed indexes.
//   0 error  1 warning  2 information  3 alert  4 system  5 removed or blocked
//   6 cookie  7 connection permitted  8 connection closed  9 visited page
//   10 allowed  11 firewall removed
#pragma once
#include <QPixmap>

namespace kestrel::logview {

inline constexpr int kRowIconCount = 12;
inline constexpr int kRowIconSize = 16;

// The picture at `index`; a null pixmap outside the list.
QPixmap RowIconImage(int index);

}  // namespace kestrel::logview
