// The setup thread that attaches the packet filter (the IP firewall hook
// first when the core allows it, then NDIS interception, retried while the
// IP protocol has not bound yet), and the stop that ends it.
#pragma once

namespace kestrel::wiresift {

inline constexpr int kAttachRetries = 12;

// False when no thread could be made.
bool StartSetupThread();

// Sets the stop flag, signals the stop event, waits for the setup thread,
// detaches, tells the firewall engine and gives its handle back. Once only:
// later calls do nothing.
void StopDriver();

}  // namespace kestrel::wiresift
