// What a list row shows of its event: the texts of its columns and the index
// of its icon in the viewer's image list; and the System tab's type filter.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/event_texts.h"

namespace kestrel::logview {

inline constexpr std::uint32_t kTypeError = 2;
inline constexpr std::uint32_t kTypeWarning = 3;
inline constexpr std::uint32_t kTypeInformation = 4;
inline constexpr std::uint32_t kTypeAlert = 5;
inline constexpr std::uint32_t kTypeRemoved = 16;
inline constexpr std::uint32_t kTypePermitted = 17;

// Type names of the list ("Removed" for 16, "Unknown" for the rest), of files
// and print (no "Removed"), and of copied text (empty for other types).
std::string_view ListTypeName(std::uint32_t type);
std::string_view FileTypeName(std::uint32_t type);
std::string_view CopyTypeName(std::uint32_t type);

// The message up to its first carriage return.
std::string_view FirstLine(std::string_view message);

struct ConnectionPieces {
  std::string remote;
  std::string local;
  std::string sent;
  std::string received;
  std::string elapsed;
};

// The five columns of a Connections row cut from its message (positions
// counted in characters, never inside a UTF-8 sequence). The direction word
// between remote and local is " to ", " from ", or one of the two the
// message catalogue inserts.
ConnectionPieces CutConnectionPieces(std::string_view message);

// The texts of the tab's columns, left to right.
std::vector<std::string> ColumnTexts(int tab, const EventTexts& event);

inline constexpr int kNoIcon = -1;

// The row's icon index in the image list, or kNoIcon.
int RowIcon(int tab, std::uint32_t type, std::string_view message);

// The System tab's filter: an event shows when its type's box is checked;
// types without a box never show there. Other tabs show every event.
struct TypeFilter {
  bool error = true;
  bool warning = true;
  bool information = true;
  bool alert = true;

  bool Passes(int tab, std::uint32_t type) const;
};

}  // namespace kestrel::logview
