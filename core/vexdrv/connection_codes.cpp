/*
 * Answers the control codes of the connection table by copying its size, records or totals into
 * the caller's output. ConnectionCodes attaches this handler on construction and detaches it on
 * destruction.
 */
#include "vexdrv/connection_codes.h"

#include <cstring>

#include "driverchannel/control_codes.h"
#include "vexdrv/attached_codes.h"

namespace kestrel::vexdrv {
namespace {

template <typename Block>
bool AnswerBlock(const Block& block, void* output, std::uint32_t output_size, std::uint32_t* returned) {
  // Fails before writing, so the caller never gets part of a block.
  if (!output || output_size < sizeof block) return false;
  std::memcpy(output, &block, sizeof block);
  *returned = sizeof block;
  return true;
}

}  // namespace

bool ConnectionTableControl(ConnectionTable& table, std::uint32_t code, void* output, std::uint32_t output_size,
                            std::uint32_t* returned) {
  *returned = 0;
  switch (code) {
    case driver::kCodeConnectionTableSize:
      return AnswerBlock(table.Size(), output, output_size, returned);
    case driver::kCodeConnectionTable:
      *returned = output ? table.CopyRecords(output, output_size) : 0;
      return true;
    case driver::kCodeTrafficTotals:
      return AnswerBlock(table.Totals(), output, output_size, returned);
    default:
      return false;
  }
}

ConnectionCodes::ConnectionCodes(ConnectionTable& table) {
  // One range covers all three codes, the size code lying between the two ends. The handler keeps
  // a reference, so the table must outlive this object.
  attached_ = AttachCoreCodes(driver::kCodeConnectionTable, driver::kCodeTrafficTotals,
                              [&table](std::uint32_t code, const void*, std::uint32_t, void* output,
                                       std::uint32_t output_size, std::uint32_t* returned) {
                                return ConnectionTableControl(table, code, output, output_size, returned);
                              });
}

ConnectionCodes::~ConnectionCodes() {
  // Detaching goes by first code alone; without the test, a failed attach could end in removing
  // another owner's range.
  if (attached_) DetachCoreCodes(driver::kCodeConnectionTable);
}

}  // namespace kestrel::vexdrv
