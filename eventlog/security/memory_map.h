// Named memory mappings: page-file memory, or a shared mapping of an open
// file, under a machine-wide name. A file mapping's bytes are the file's
// pages, which every process that maps the file shares; its name tells the
// first mapper from later ones (the created flag) and lives while any process
// holds a mapping of that name. Objects are made with all-access security.
//
// The two exports have C linkage.
#pragma once
#include <cstdint>

#include "base/win32_errors.h"

namespace kestrel::eventlog {

// Stands for the file descriptor when page-file memory is mapped.
inline constexpr int kNoFile = -1;

struct MemoryMap;

// Bytes of the mapping's view; 0 for null.
std::uint64_t MemoryMapSize(const MemoryMap* mapping);

// Writes the changed pages of a file mapping to the file. kInvalidHandle for null.
err::Status FlushMemoryMap(const MemoryMap* mapping);

extern "C" {

// Maps `size` bytes (0: the whole file) of the file, or of new page-file
// memory when fd is kNoFile, read-only or writable. A null or empty name
// makes an unnamed mapping. Existing page-file memory of that name is
// mapped with its own size. On success *mapping, *view and *created (false
// when the name existed already) are set; on failure they are left as they
// were and the error is returned (87 for a null output, page-file memory of
// size 0 or a read-only mapping that would grow the file).
err::Status CreateMemoryMap(int fd, const char* name, std::uint32_t size, int read_only, MemoryMap** mapping,
                            void** view, int* created);

// Unmaps the view and closes the mapping: 0, or kInvalidHandle (and nothing
// closed) when the mapping is null or the view is not its view.
err::Status CloseMemoryMap(MemoryMap* mapping, void* view);

}  // extern "C"

}  // namespace kestrel::eventlog
