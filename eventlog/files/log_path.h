// Where a log's event file lives: the installation folder (HKLM
// "Software\ZVN\VEX\Installation Info" value "Path") joined with the log's
// file name.
#pragma once
#include <cstddef>

#include "base/win32_errors.h"

namespace kestrel::eventlog {

// Longest path before it is made absolute, in bytes.
inline constexpr std::size_t kMaxLogPathLength = 259;
// Room of a path buffer, its zero included.
inline constexpr std::size_t kLogPathBuffer = kMaxLogPathLength + 1;

// The installation folder plus file name is longer than kMaxLogPathLength.
inline constexpr err::Status kLogPathTooLong = 24;

// Writes the absolute path of the log file into buffer: the folder ("" when
// the value is missing), a "/" unless it ends in one, the file name; a
// relative result is taken from the working folder and "." and ".." are
// resolved. The file name must be a plain name inside that folder: empty,
// ".", ".." or a name with "/" gives kInvalidName. kLogPathTooLong for a
// joined path over kMaxLogPathLength bytes; kNotEnoughMemory when the result
// and its zero do not fit in size bytes.
err::Status BuildLogFilePath(const char* file_name, char* buffer, std::size_t size);

}  // namespace kestrel::eventlog
