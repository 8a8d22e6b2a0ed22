// Opening a log's event file: a file of fixed size (see ring/event_file.h)
// that the first process to open the log after a start validates, and
// re-initialises when its length or header is wrong.
#pragma once
#include <cstdint>

#include "base/unique_fd.h"
#include "base/win32_errors.h"

namespace kestrel::eventlog {

// Opens the log file named file_name in the installation folder
// (BuildLogFilePath), read/write with synchronous writes.
//
// size is the log's configured file size when this process is the log's
// first user, else 0. A first user gives the file all-access mode, keeps it
// when its length is size and its header passes the check, and otherwise
// (re)writes an empty header for size bytes and sets the length: all records
// are lost. A missing file is created for a first user. A later user never
// creates, re-initialises or resizes the file: it opens what is there.
//
// Results: 0; the path's errors; kInvalidParameter for a size that is not a
// valid file size; kAccessDenied for a name that is no regular file (links
// are not followed); system errors of opening, writing and sizing.
err::Status OpenLogFile(const char* file_name, std::uint32_t size, base::UniqueFd* out);

}  // namespace kestrel::eventlog
