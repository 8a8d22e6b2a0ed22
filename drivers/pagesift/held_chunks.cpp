#include "pagesift/held_chunks.h"

#include "pagesift/attribute_value.h"
#include "pagesift/http_actions.h"
#include "pagesift/recognizer_walk.h"
#include "pagesift/scb_cursor.h"
#include "pagesift/scb_flags.h"

namespace kestrel::pagesift {

namespace {

enum Phase : std::uint32_t { kLineEnd, kBlanks, kDigits, kRest };

constexpr std::uint32_t kSizeLimit = 0x3FFFFFFF;  // what fits beside the phase

int HexValue(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

void ElementChunkLine(HttpScb* scb);

// The data of a chunk ended inside the element: its framing follows.
void ElementChunkEnd(HttpScb* scb) {
  scb->chunk_line = scb->mark;
  scb->chunk_line_state = 0;
  scb->region_action = ElementChunkLine;
  scb->region_budget = 1;
  ClearFlags(scb, kFlagSkipping);
  ResetScan(scb);
}

// One framing byte more was consumed (the walk only searches here, so the
// bytes go one at a time).
void ElementChunkLine(HttpScb* scb) {
  std::int32_t consumed = 1 - scb->region_budget;
  ChunkLineReader reader(scb->chunk_line_state);
  bool done = false;
  while (consumed > 0 && !done && scb->chunk_line.left) {
    done = reader.Feed(CursorByte(scb->chunk_line));
    StepCursor(scb->chunk_line, 1);
    --consumed;
  }
  scb->chunk_line_state = reader.state();
  if (!done) {
    scb->region_budget = 1;
    return;
  }
  if (reader.size() == 0) {
    // The reply ended inside the element: it goes as it stands and the
    // walk looks for the next reply, as after any last chunk.
    ClearFlags(scb, kFlagScriptHeld | kFlagInsideScript);
    Restart(scb);
    scb->region_action = Restart;
    return;
  }
  scb->region_budget = static_cast<std::int32_t>(reader.size()) - consumed;
  scb->region_action = ElementChunkEnd;
}

}  // namespace

bool ChunkLineReader::Feed(std::uint8_t byte) {
  std::uint32_t phase = state_ & ((1u << kPhaseBits) - 1);
  std::uint32_t size = state_ >> kPhaseBits;
  if (byte == '\n' && phase != kLineEnd) return true;
  switch (phase) {
    case kLineEnd:
      if (byte == '\n') phase = kBlanks;
      break;
    case kBlanks:
    case kDigits:
      if (phase == kBlanks && (byte == ' ' || byte == '\t')) break;
      if (const int digit = HexValue(byte); digit >= 0) {
        phase = kDigits;
        size = size > (kSizeLimit >> 4) ? kSizeLimit : size * 16 + static_cast<std::uint32_t>(digit);
      } else {
        phase = kRest;
      }
      break;
    default:
      break;
  }
  state_ = (size << kPhaseBits) | phase;
  return false;
}

void BeginHeldChunks(HttpScb* scb) {
  scb->held_chunk_left = 0;
  if (scb->region_action != ChunkEnd) return;
  // The walk has taken the "<" off the region but not yet the name.
  scb->held_chunk_left = scb->region_budget + 1;
  scb->region_action = ElementChunkEnd;
}

void EndHeldChunks(HttpScb* scb) {
  if (scb->region_action == ElementChunkEnd || scb->region_action == ElementChunkLine)
    scb->region_action = ChunkEnd;
}

HeldChunkMap::HeldChunkMap(const HttpScb* scb)
    : chunked_(scb->held_chunk_left > 0),
      at_(scb->work),
      data_left_(chunked_ ? static_cast<std::uint32_t>(scb->held_chunk_left) : 0),
      end_(scb->scan) {}

bool HeldChunkMap::Step(ScbCursor& cursor) {
  SettleCursor(cursor);
  if (!cursor.left) return false;
  const bool data = !chunked_ || data_left_ > 0;
  if (chunked_) {
    if (data_left_ > 0) {
      --data_left_;
    } else if (line_.Feed(CursorByte(cursor))) {
      data_left_ = line_.size();
      line_ = ChunkLineReader();
    }
  }
  StepCursor(cursor, 1);
  return data;
}

void HeldChunkMap::AdvanceTo(const ScbCursor& place) {
  while (at_.left && !AtPlace(at_, place) && !AtPlace(at_, end_)) Step(at_);
}

bool HeldChunkMap::DataRun(const ScbCursor& place, std::uint32_t n) {
  if (!chunked_) return true;
  AdvanceTo(place);
  if (!AtPlace(at_, place)) return false;  // behind us or outside the element
  HeldChunkMap ahead = *this;
  for (std::uint32_t i = 0; i < n; ++i)
    if (!ahead.Step(ahead.at_)) return false;
  return true;
}

}  // namespace kestrel::pagesift
