// The filter descriptor of the packet filter: shutdown (slot 1), device
// control (11), alert answers passed on to the firewall engine (14), stop (18).
#pragma once
#include "coredriver/filter_descriptor.h"

namespace kestrel::wiresift {

extern const coredriver::FilterDescriptor kFilterDescriptor;

}  // namespace kestrel::wiresift
