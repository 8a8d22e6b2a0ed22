// Stands in for the small part of NDIS that a protocol-level packet filter
// needs: protocols registered by name in one process-wide list, each with the
// list of its bindings (open blocks) to adapters, the entry points in those
// blocks that the adapter and the protocol call each other through, packets
// as chains of buffers, fixed pools of packet and buffer descriptors, and
// adapter queries.
//
// Entry points sit in the blocks as atomics, so that a filter may replace
// them (keeping the previous one) and restore them while traffic runs.
// Adapters are the Adapter interface below; tests use the simulated ones of
// sim_adapter.h, which call the entry points of each binding as a real
// adapter's driver would.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/spin_lock.h"

namespace kestrel::ndis {

using Status = std::uint32_t;
inline constexpr Status kStatusSuccess = 0;
inline constexpr Status kStatusPending = 0x00000103;
inline constexpr Status kStatusNotAccepted = 0x00010003;
inline constexpr Status kStatusFailure = 0xC0000001;
inline constexpr Status kStatusResources = 0xC000009A;
inline constexpr Status kStatusUnsupportedMedia = 0xC0010019;
inline constexpr Status kStatusAdapterNotFound = 0xC0010006;
inline constexpr Status kStatusNotSupported = 0xC00000BB;
inline constexpr Status kStatusBufferTooShort = 0xC0010016;
// No protocol of the kind looked for is registered (yet).
inline constexpr Status kStatusNoProtocol = 0xC0010012;

enum class Medium : std::uint32_t { k802_3 = 0, k802_5 = 1, kFddi = 2, kWan = 3 };

// Adapter queries.
enum class Query : std::uint32_t { kMaximumTotalSize, kMacOptions };
inline constexpr std::uint32_t kMacOptionCopyLookahead = 0x1;

// One piece of a packet's data. `mark` belongs to whoever allocated the
// descriptor (a filter stamps its own ones so that completions can tell them).
struct Buffer {
  Buffer* next = nullptr;
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  std::uint32_t mark = 0;
  std::uint32_t capacity = 0;  // bytes at data that the buffer owns (pool buffers)
};

struct Packet {
  Buffer* head = nullptr;
  Buffer* tail = nullptr;
  std::uint32_t mark = 0;
  void* owner_context = nullptr;  // the allocator's own use
  std::uintptr_t protocol_reserved[4] = {};  // the protocol's (or filter's) own use while it holds the packet
};

void ChainBuffer(Packet* packet, Buffer* buffer);
std::uint32_t PacketLength(const Packet& packet);
// Copies up to `size` bytes of the packet's data into `out`; the bytes copied.
std::uint32_t CopyPacketData(const Packet& packet, std::uint8_t* out, std::uint32_t size);

// Fixed sets of descriptors from the kernel pool: nothing is allocated per
// packet once a pool exists. Safe from any thread.
class DescriptorPool {
 public:
  DescriptorPool() = default;
  ~DescriptorPool();
  DescriptorPool(const DescriptorPool&) = delete;
  DescriptorPool& operator=(const DescriptorPool&) = delete;

  // kStatusSuccess, or kStatusResources when the pool fails (nothing is kept
  // then); kStatusFailure when this pool already has that kind.
  Status CreatePackets(std::uint32_t count);
  // Each buffer owns `storage` bytes of data (its capacity), kept across uses.
  Status CreateBuffers(std::uint32_t count, std::uint32_t storage);
  // Null when every descriptor is in use (or none were created). A packet
  // comes back empty; a buffer with its data and capacity, length 0, mark 0.
  Packet* TakePacket();
  Buffer* TakeBuffer();
  void GiveBack(Packet* packet);
  void GiveBack(Buffer* buffer);
  void Destroy();

 private:
  kern::SpinLock lock_;  // guards the free lists
  void* packet_block_ = nullptr;
  void* buffer_block_ = nullptr;
  Packet* free_packets_ = nullptr;  // chained through owner_context
  Buffer* free_buffers_ = nullptr;  // chained through next
};

struct ProtocolBlock;
struct OpenBlock;
class Adapter;

// Entry points the adapter side calls (the protocol's handlers).
using ReceiveHandler = Status (*)(void* binding_context, void* receive_context, const std::uint8_t* header,
                                  std::uint32_t header_size, const std::uint8_t* lookahead,
                                  std::uint32_t lookahead_size, std::uint32_t packet_size);
// -> the number of references the protocol keeps to the packet (0: done with it).
using ReceivePacketHandler = int (*)(void* binding_context, Packet* packet);
using TransferDataCompleteHandler = void (*)(void* binding_context, Packet* packet, Status status,
                                             std::uint32_t bytes_transferred);
using SendCompleteHandler = void (*)(void* binding_context, Packet* packet, Status status);
using OpenCompleteHandler = void (*)(void* binding_context, Status status);
using CloseCompleteHandler = void (*)(void* binding_context, Status status);

// Entry points the protocol calls (the adapter's side of a binding).
using SendHandler = Status (*)(void* send_context, Packet* packet);
using SendPacketsHandler = void (*)(void* lower_context, Packet** packets, std::uint32_t count);
// Copies `bytes` of the frame being indicated, from `offset` past the
// look-ahead's start, into the packet's buffers. kStatusPending: the
// transfer-data-complete entry point of the binding reports the end.
using TransferDataHandler = Status (*)(void* send_context, void* receive_context, std::uint32_t offset,
                                       std::uint32_t bytes, Packet* packet, std::uint32_t* transferred);

struct ProtocolCharacteristics {
  std::string name;
  OpenCompleteHandler open_complete = nullptr;
  CloseCompleteHandler close_complete = nullptr;
  SendCompleteHandler send_complete = nullptr;
  TransferDataCompleteHandler transfer_data_complete = nullptr;
  ReceiveHandler receive = nullptr;
  ReceivePacketHandler receive_packet = nullptr;
};

// The lower block of a binding whose adapter takes and indicates whole
// packets; its entry points are called in place of the binding's send and
// receive for that traffic (sends still complete through the binding).
struct LowerBlock {
  void* lower_context = nullptr;
  std::atomic<SendPacketsHandler> send_packets{nullptr};
  std::atomic<ReceivePacketHandler> receive_packet{nullptr};
};

// One binding of a protocol to an adapter.
struct OpenBlock {
  OpenBlock* protocol_next = nullptr;  // the next binding of the same protocol
  ProtocolBlock* protocol = nullptr;
  Adapter* adapter = nullptr;
  void* send_context = nullptr;     // passed to send and transfer data
  void* binding_context = nullptr;  // the protocol's own context, passed to its handlers
  Medium medium = Medium::k802_3;
  std::atomic<SendHandler> send{nullptr};
  std::atomic<TransferDataHandler> transfer_data{nullptr};
  std::atomic<SendCompleteHandler> send_complete{nullptr};
  std::atomic<TransferDataCompleteHandler> transfer_data_complete{nullptr};
  std::atomic<ReceiveHandler> receive{nullptr};
  LowerBlock* lower = nullptr;  // null when the adapter has no packet interface
};

// A registered protocol. Its own handlers are copied into each new binding;
// replacing them here reaches the bindings made later.
struct ProtocolBlock {
  ProtocolBlock* next = nullptr;  // NDIS's list of protocols
  ProtocolCharacteristics characteristics;
  std::atomic<ReceiveHandler> receive{nullptr};
  std::atomic<TransferDataCompleteHandler> transfer_data_complete{nullptr};
  std::atomic<ReceivePacketHandler> receive_packet{nullptr};
  OpenBlock* opens = nullptr;  // guarded by the layer's lock; see ForEachOpen
};

// An adapter's driver, as the layer sees it.
class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual const std::string& name() const = 0;
  virtual Medium medium() const = 0;
  virtual std::uint32_t maximum_total_size() const = 0;
  virtual std::uint32_t mac_options() const = 0;
  virtual bool has_packet_interface() const = 0;
  // A send through `open`; kStatusPending: the binding's send-complete entry point reports the end.
  virtual Status Send(OpenBlock* open, Packet* packet) = 0;
  virtual void SendPackets(OpenBlock* open, Packet** packets, std::uint32_t count) = 0;
  virtual Status TransferData(OpenBlock* open, void* receive_context, std::uint32_t offset, std::uint32_t bytes,
                              Packet* packet, std::uint32_t* transferred) = 0;
  // A new binding, complete; indications go to it from now on.
  virtual void Bind(OpenBlock* open) = 0;
  // The binding is gone: no further calls through it once this returns.
  virtual void Unbind(OpenBlock* open) = 0;
};

// Adapters that protocols may open by name. An adapter must be removed
// before it is destroyed, after its bindings are closed.
void AddAdapter(Adapter* adapter);
void RemoveAdapter(Adapter* adapter);

// kStatusSuccess with *protocol set; kStatusFailure for an empty name or a
// name already registered (case-insensitive); kStatusResources when the pool fails.
Status RegisterProtocol(const ProtocolCharacteristics& characteristics, ProtocolBlock** protocol);
// Closes nothing: the protocol's bindings must be closed first.
void DeregisterProtocol(ProtocolBlock* protocol);

// The protocol registered after `protocol` (the head of the list for null),
// or null at the end. The list only changes on register and deregister.
ProtocolBlock* NextProtocol(const ProtocolBlock* protocol);
// The protocol of that name, compared ignoring case; null when none.
ProtocolBlock* FindProtocol(const std::string& name);
// Calls visit(open) for every binding of the protocol, under the layer's lock
// (visit must not open or close bindings).
template <class Visit>
void ForEachOpen(ProtocolBlock* protocol, Visit&& visit);

// Opens `adapter_name` for the protocol with the first medium of `media`
// (count entries) that the adapter has; *chosen is its index. The open
// completes through the protocol's open-complete handler, which is called
// before this returns kStatusPending; any other result is final.
Status OpenAdapter(ProtocolBlock* protocol, const std::string& adapter_name, const Medium* media,
                   std::uint32_t count, std::uint32_t* chosen, void* binding_context, OpenBlock** open);
// Closes a binding; completes as OpenAdapter does, through close-complete.
Status CloseAdapter(OpenBlock* open);
// kStatusSuccess with the 32-bit answer; kStatusNotSupported for another query.
Status QueryAdapter(OpenBlock* open, Query query, std::uint32_t* value);

namespace detail {
void LockLayer();
void UnlockLayer();
}  // namespace detail

template <class Visit>
void ForEachOpen(ProtocolBlock* protocol, Visit&& visit) {
  detail::LockLayer();
  for (OpenBlock* o = protocol->opens; o; o = o->protocol_next) visit(o);
  detail::UnlockLayer();
}

}  // namespace kestrel::ndis
