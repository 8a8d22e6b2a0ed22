// A fresh root per case whose installation folder is the root itself, and
// helpers that read and plant event files without the code under test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ring/event_file.h"
#include "ring/tests/ring_fixture.h"
#include "testsupport/temp_root.h"

namespace kestrel::eventlog::test {


class FilesTest : public ::testing::Test {
 protected:
  FilesTest();
  void TearDown() override;

  static void SetInstallationPath(const std::string& path);
  std::filesystem::path LogPath(const std::string& file_name) const { return root_.path() / file_name; }

  // The whole file; empty when it cannot be read.
  Bytes Read(const std::string& file_name) const;
  void Write(const std::string& file_name, const Bytes& bytes) const;
  // The header as stored (zeros for a file shorter than a header).
  EventFileHeader Header(const std::string& file_name) const;

  // Appends records with the sequence numbers the file hands out, each of
  // `length` bytes, into a file's bytes or a mapped view.
  static void AppendRecords(std::span<std::byte> file, int count, std::size_t length);

  kestrel::test::TempRoot root_;
};

// An empty header for a file of `size` bytes, as a fresh file must hold it.
EventFileHeader FreshHeader(std::uint32_t size);

bool SameHeader(const EventFileHeader& a, const EventFileHeader& b);

}  // namespace kestrel::eventlog::test
