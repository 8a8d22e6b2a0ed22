/*
 * Checks that MakeOutboundRecord copies the flow's fields whatever the program path, and leaves a
 * path that is too long out altogether.
 */
#include <gtest/gtest.h>

#include <string>

#include "vexdrv/packet/outbound_decisions.h"

namespace kestrel::vexdrv::packet {
namespace {

TEST(MakeOutboundRecord, CarriesTheFlowAndAPathOnlyWhenItFitsWhole) {
  const FlowKey key{17, 0x0100000A, 0x0200000A, 40000, 53};
  struct Case {
    std::size_t length;
    bool kept;
  };
  // 255 characters is the longest path kept. From 256 on the path is empty rather than cut, since
  // a shortened path could name a different program.
  for (const Case c : {Case{0, true}, Case{1, true}, Case{255, true}, Case{256, false}, Case{4000, false}}) {
    const std::string program(c.length, 'p');
    const fwfilter::ConnectionRecord record = MakeOutboundRecord(key, program);
    EXPECT_EQ(std::string(record.path), c.kept ? program : "") << c.length;
    EXPECT_EQ(record.size, fwfilter::kConnectionRecordSize);
    EXPECT_EQ(record.protocol, 17u);
    EXPECT_EQ(record.direction, fwfilter::kFilterOutgoing);
    EXPECT_EQ(record.local_address, 0x0100000Au);
    EXPECT_EQ(record.remote_address, 0x0200000Au);
    EXPECT_EQ(record.local_port, 40000u);
    EXPECT_EQ(record.remote_port, 53u);
  }
}

}  // namespace
}  // namespace kestrel::vexdrv::packet
