// Event files.
//
// Byte layout (little-endian):
//
//   0   4  magic 0x27182818
//   4   4  version 0x00020000
//   8   4  next sequence number; 0 in a new file
//  12  28  RingHeader of the file's ring (see ring.cpp); flags 1 in every new file
//  40   C  ring data
//
// The file is exactly C + 40 bytes long. A header that fails the check makes
// the first process that opens the file re-initialise it (all records are
// lost); a header that passes may still carry a damaged chain, which the ring
// repair then cuts.
#include "ring/event_file.h"

#include <cstring>

#include "ring/le_bytes.h"

namespace kestrel::eventlog {

bool EventFileHeaderValid(std::span<const std::byte> file) {
  if (file.size() < kEventFileHeaderSize) return false;
  EventFileHeader h;
  std::memcpy(&h, file.data(), sizeof h);
  const RingHeader& r = h.ring;
  return h.magic == kEventFileMagic && h.version == kEventFileVersion &&
         file.size() == std::uint64_t{r.capacity} + kEventFileHeaderSize &&
         std::uint64_t{r.capacity} == std::uint64_t{r.limit} + 4 && r.head < r.capacity &&
         r.tail < r.capacity && r.capacity % 2 == 0 && r.limit % 2 == 0 && r.head % 2 == 0 &&
         r.tail % 2 == 0;
}

Status InitEventFile(std::span<std::byte> file) {
  if (file.size() < kEventFileHeaderSize) return err::kInvalidParameter;
  if (const Status status = RingInit(EventFileRing(file), kRingDropOldest); status != err::kSuccess) {
    return status;
  }
  StoreLe(file.data() + offsetof(EventFileHeader, magic), kEventFileMagic);
  StoreLe(file.data() + offsetof(EventFileHeader, version), kEventFileVersion);
  StoreLe<std::uint32_t>(file.data() + offsetof(EventFileHeader, next_sequence), 0);
  return err::kSuccess;
}

std::uint32_t TakeSequenceNumber(std::span<std::byte> file) {
  if (file.size() < kEventFileHeaderSize) return 0;
  std::byte* field = file.data() + offsetof(EventFileHeader, next_sequence);
  std::uint32_t number = LoadLe<std::uint32_t>(field);
  if (number == 0) number = 1;
  StoreLe<std::uint32_t>(field, number + 1);
  return number;
}

}  // namespace kestrel::eventlog
