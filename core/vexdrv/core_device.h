// The daemon's own device type 0x8301. Answered today:
//   0x83012003  version text ("Kestrel core <version>", zero-terminated, at
//               most 64 bytes); count = bytes written with the zero; fails
//               when the output cannot hold the whole text
//   0x830121CF  4 bytes: the number of filters registered, as last set by
//               SetFiltersPresent (0 until then); count 4
//   0x830121D7  4 bytes: 1 when filtering is enabled, else 0; count 4
//   0x830121DB  4-byte input: 0 disables, any other value enables (kept
//               across restarts)
//   0x830121A7 to 0x830121B7  the event queue, the logging event and the
//               shared log control block (vexdrv/log_control_block_host.h);
//               they fail while no block is active
//   0x83012303  writes LogTypes or FileSize of a log key for a client that
//               cannot write the machine hive (vexdrv/log_key_writer.h)
// Codes attached by other parts (vexdrv/attached_codes.h) go to them; every
// other code fails.
//
// Open to every local account (CoreOpenCodes): what each program that logs
// events needs (queueing, the logging event, the block, the log values the
// log keys let everyone set) and the read-only version and state queries.
// Settings, filter loading, alerts, the connection table, traffic totals and
// host names stay with trusted peers.
#pragma once
#include <cstdint>
#include <vector>

namespace kestrel::vexdrv {

// A device-control handler (see device::DeviceHandler).
bool CoreDeviceControl(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                       std::uint32_t output_size, std::uint32_t* returned);

// The codes of the core's device type that untrusted peers may send.
std::vector<std::uint32_t> CoreOpenCodes();

// The count that 0x830121CF answers.
void SetFiltersPresent(std::uint32_t count);

// The version text that 0x83012003 answers.
const char* CoreVersionText();

}  // namespace kestrel::vexdrv
