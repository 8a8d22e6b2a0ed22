/*
 * Turns the two headers into bytes and back through Put and Get, which work by shifts, so the
 * layout does not depend on the machine's byte order. Callers supply buffers of the full header
 * size; no length is checked here.
 */
#include "device/wire_format.h"

namespace kestrel::device {
namespace {

void Put(std::uint8_t* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t Get(const std::uint8_t* in, int bytes) {
  std::uint64_t v = 0;
  // Widened before the shift: a byte would promote to int, too narrow for shifts of up to 56 bits.
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return v;
}

std::uint32_t Get32(const std::uint8_t* in) { return static_cast<std::uint32_t>(Get(in, 4)); }

}  // namespace

void EncodeRequest(const RequestHeader& h, std::uint8_t* out) {
  Put(out, h.code, 4);
  Put(out + 4, h.input_length, 4);
  Put(out + 8, h.inline_value, 8);
  Put(out + 16, h.output_size, 4);
}

RequestHeader DecodeRequest(const std::uint8_t* in) {
  return {Get32(in), Get32(in + 4), Get(in + 8, 8), Get32(in + 16)};
}

void EncodeAnswer(const AnswerHeader& h, std::uint8_t* out) {
  Put(out, h.success, 4);
  Put(out + 4, h.returned, 4);
  Put(out + 8, h.output_length, 4);
}

AnswerHeader DecodeAnswer(const std::uint8_t* in) { return {Get32(in), Get32(in + 4), Get32(in + 8)}; }

}  // namespace kestrel::device
