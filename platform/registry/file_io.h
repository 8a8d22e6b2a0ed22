// Whole-file reads and writes for the registry's own files, with errno turned
// into Win32 errors.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/win32_errors.h"

namespace kestrel::reg {

using err::Status;

Status ReadWholeFile(const std::string& file, std::string* contents);

// Makes a temporary file beside file with mode, lets fill write it (through
// fd or by its path), then renames it over file: readers see the old file or
// the whole new one. The temporary file is removed on failure.
Status ReplaceFile(const std::string& file, mode_t mode,
                   const std::function<Status(int fd, const std::string& temp)>& fill);

Status WriteWholeFile(const std::string& file, std::string_view contents);

}  // namespace kestrel::reg
