/*
 * Gives the file tests their disk access through plain streams, so that a result is not judged by
 * the code that made it. Bytes are built in memory, filled by AppendRecords and planted with
 * Write; after the code has run, Read or Header fetches what is stored and SameHeader compares it
 * with FreshHeader.
 */
#include "files_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "registry/registry.h"
#include "ring/event_record.h"
#include "ring/ring.h"
#include "settings/settings.h"

namespace kestrel::eventlog::test {

// ASSERT macros return from their function, which a constructor does not allow, so the setting is
// written by a void helper.
FilesTest::FilesTest() { SetInstallationPath(root_.path().string()); }

void FilesTest::TearDown() { reg::CloseAllHives(); }

void FilesTest::SetInstallationPath(const std::string& path) {
  ASSERT_TRUE(settings::SettingsWriteString(settings::ScopeMachine, "Installation Info", "Path", path.c_str()));
}

Bytes FilesTest::Read(const std::string& file_name) const {
  std::ifstream in(LogPath(file_name), std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes bytes(chars.size());
  if (!chars.empty()) std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

void FilesTest::Write(const std::string& file_name, const Bytes& bytes) const {
  std::ofstream out(LogPath(file_name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

EventFileHeader FilesTest::Header(const std::string& file_name) const {
  const Bytes bytes = Read(file_name);
  EventFileHeader header{};
  if (bytes.size() >= sizeof header) std::memcpy(&header, bytes.data(), sizeof header);
  return header;
}

void FilesTest::AppendRecords(std::span<std::byte> file, int count, std::size_t length) {
  for (int i = 0; i < count; ++i) {
    // The number comes out of the file itself, so a second call on the same file carries on where
    // the first stopped.
    Bytes record = MakeRecord(TakeSequenceNumber(file), length);
    ASSERT_EQ(RingAppend(EventFileRing(file), record), err::kSuccess);
  }
}

EventFileHeader FreshHeader(std::uint32_t size) {
  EventFileHeader header{};
  header.magic = 0x27182818;
  header.version = 0x00020000;
  header.ring.flags = 1;
  // For 65536 bytes this gives a capacity of 65496 and a limit of 65492; head and tail stay 0.
  header.ring.capacity = size - 40;
  header.ring.limit = size - 44;
  return header;
}

bool SameHeader(const EventFileHeader& a, const EventFileHeader& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace kestrel::eventlog::test
