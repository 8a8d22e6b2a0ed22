// A SCRIPT or APPLET is held to its end tag even across the chunks of a
// chunked reply. Inside it, the walk only searches for the end tag, so the
// chunk-size lines it passes are read here: the region budget keeps
// counting chunk data, and removal and the pop-up scan leave those lines
// as they stand.
#pragma once
#include <cstdint>

#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

// Reads the framing between two chunks, a byte at a time: the line end
// after the data, then the chunk-size line (blanks, hexadecimal digits,
// anything after them) up to its LF. The progress packs into one word.
class ChunkLineReader {
 public:
  explicit ChunkLineReader(std::uint32_t state = 0) : state_(state) {}

  // True when the byte ended the size line; size() is then the next chunk's.
  bool Feed(std::uint8_t byte);
  std::uint32_t size() const { return state_ >> kPhaseBits; }
  std::uint32_t state() const { return state_; }

 private:
  static constexpr unsigned kPhaseBits = 2;
  std::uint32_t state_;
};

// At the start tag of a SCRIPT or APPLET: when the reply is in a chunk,
// starts the account of chunk data from the element's "<".
void BeginHeldChunks(HttpScb* scb);

// At the end tag: the walk follows the chunks on its own again.
void EndHeldChunks(HttpScb* scb);

// Tells which bytes of the held element are chunk data, walking forward
// from the work cursor. Places asked about must not go backwards.
class HeldChunkMap {
 public:
  explicit HeldChunkMap(const HttpScb* scb);

  // True when the n bytes from place are all chunk data (always, for an
  // element not held across chunks).
  bool DataRun(const ScbCursor& place, std::uint32_t n);

  // Steps cursor one byte; true when the byte it left was chunk data.
  bool Step(ScbCursor& cursor);

 private:
  void AdvanceTo(const ScbCursor& place);

  bool chunked_;
  ScbCursor at_;
  std::uint32_t data_left_;
  ChunkLineReader line_;
  ScbCursor end_;
};

}  // namespace kestrel::pagesift
