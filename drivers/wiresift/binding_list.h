// The bindings that the packet filter intercepts: one record per binding,
// in one list under the global spin lock, found by one of three keys (the
// binding's send context, the protocol's binding context, the lower block's
// context) through a one-entry cache per key. A caller holds a reference
// while it uses a record; detaching waits until the last one is given back.
#pragma once
#include <atomic>
#include <cstdint>

#include "kernel/kernel_event.h"
#include "kernel/spin_lock.h"
#include "ndis/ndis.h"

namespace kestrel::wiresift {

inline constexpr std::uint32_t kRecordOpening = 0x1111;
inline constexpr std::uint32_t kRecordActive = 0x2222;
inline constexpr std::uint32_t kRecordClosing = 0xEEEE;

inline constexpr std::uint32_t kOwnPacketMark = 0x6E436150;
inline constexpr std::uint32_t kOwnBufferMark = 0x43667542;
inline constexpr std::uint32_t kOwnPackets = 16;
inline constexpr std::uint32_t kOwnBuffers = 32;
inline constexpr std::uint32_t kFrameSlack = 128;

// The entry points a binding had before they were replaced.
struct SavedEntryPoints {
  ndis::SendHandler send = nullptr;
  ndis::TransferDataCompleteHandler transfer_data_complete = nullptr;
  ndis::ReceiveHandler receive = nullptr;
  ndis::SendPacketsHandler send_packets = nullptr;
  ndis::ReceivePacketHandler receive_packet = nullptr;
};

struct BindingRecord {
  BindingRecord* next = nullptr;
  BindingRecord* previous = nullptr;
  ndis::OpenBlock* own_open = nullptr;           // the driver's own open of the same adapter
  kern::KernelEvent completion{kern::EventType::kSynchronization};  // own open or close done
  kern::KernelEvent unreferenced{kern::EventType::kNotification};  // last reference gone while closing
  ndis::Status completion_status = ndis::kStatusSuccess;
  ndis::OpenBlock* binding = nullptr;  // the intercepted binding
  ndis::LowerBlock* lower = nullptr;   // its lower block, or null
  std::uint32_t protocol_slot = 0;     // which intercepted protocol it belongs to
  const void* send_key = nullptr;
  const void* context_key = nullptr;
  const void* lower_key = nullptr;
  SavedEntryPoints saved;
  bool binding_replaced = false;
  bool lower_replaced = false;
  kern::SpinLock lock;  // guards references
  std::int32_t references = 0;
  ndis::Medium medium = ndis::Medium::k802_3;
  std::uint32_t copy_lookahead = 0;  // the adapter's copy-look-ahead option bit
  std::atomic<std::uint32_t> state{kRecordOpening};
  ndis::DescriptorPool own;      // 16 packets, 32 buffers of frame_capacity bytes
  std::uint32_t frame_capacity = 0;
};

// A protocol whose entry points were replaced (slot 0: the dial-up carrier,
// slot 1: the carrier of IP over the adapters), with its previous ones.
struct InterceptedProtocol {
  ndis::ProtocolBlock* block = nullptr;
  ndis::ReceiveHandler receive = nullptr;
  ndis::TransferDataCompleteHandler transfer_data_complete = nullptr;
  ndis::ReceivePacketHandler receive_packet = nullptr;
};
inline constexpr std::uint32_t kProtocolSlots = 2;

enum class Key { kSend, kContext, kLower };

class BindingList {
 public:
  void Add(BindingRecord* record);
  void Remove(BindingRecord* record);
  // The first record still listed, or null; for tearing down.
  BindingRecord* First();
  std::uint32_t Count();
  // Every listed record to `state`.
  void SetAllStates(std::uint32_t state);

  // The record with that key, with a reference taken; null when none.
  BindingRecord* Find(Key key, const void* value);
  // One more reference to a record already held (a transfer in flight).
  void AddReference(BindingRecord* record);
  // Gives a reference of Find or AddReference back.
  void Release(BindingRecord* record);
  // Marks the record closing and waits until no reference is left.
  void WaitUnreferenced(BindingRecord* record);

 private:
  struct Cache {
    const void* key = nullptr;
    BindingRecord* record = nullptr;
  };
  kern::SpinLock lock_;  // guards the list and the caches
  BindingRecord* head_ = nullptr;
  Cache caches_[3];
};

}  // namespace kestrel::wiresift
