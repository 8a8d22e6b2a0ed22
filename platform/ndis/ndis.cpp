/*
 * Keeps the process-wide lists of protocols and adapters and joins them through open blocks, whose
 * entry points each side uses to call the other. Opening an adapter copies the protocol's current
 * handlers into a new block and hands that block to the adapter; sends then pass through small
 * forwarding functions to the adapter's own methods. One layer lock guards both lists and the
 * bindings of each protocol, and is released before an open or close completion handler runs.
 * Descriptor pools are independent of all this and have a lock of their own.
 */
#include "ndis/ndis.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/pool.h"

namespace kestrel::ndis {

namespace {

constexpr std::uint32_t kPoolTag = 0x7369644E;  // "Ndis"

// A function-local static is built on first use, so an adapter created during static
// initialization still finds it ready. The mutex is not recursive: code run under it, such as
// Adapter::Bind or a ForEachOpen visitor, must not call back into functions that take it.
std::mutex& LayerLock() {
  static std::mutex lock;
  return lock;
}

// Guarded by LayerLock.
ProtocolBlock*& ProtocolHead() {
  static ProtocolBlock* head = nullptr;
  return head;
}
std::vector<Adapter*>& Adapters() {
  static std::vector<Adapter*> adapters;
  return adapters;
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The adapter's side of every binding: the send context is the open block.
Status AdapterSend(void* send_context, Packet* packet) {
  auto* open = static_cast<OpenBlock*>(send_context);
  return open->adapter->Send(open, packet);
}

void AdapterSendPackets(void* lower_context, Packet** packets, std::uint32_t count) {
  // The lower block's context is also the open block, not the LowerBlock, as set in OpenAdapter.
  auto* open = static_cast<OpenBlock*>(lower_context);
  open->adapter->SendPackets(open, packets, count);
}

Status AdapterTransferData(void* send_context, void* receive_context, std::uint32_t offset, std::uint32_t bytes,
                           Packet* packet, std::uint32_t* transferred) {
  auto* open = static_cast<OpenBlock*>(send_context);
  return open->adapter->TransferData(open, receive_context, offset, bytes, packet, transferred);
}

}  // namespace

// Appends in constant time through the tail. The buffer must not be part of another chain, because
// clearing its next pointer would cut off whatever followed it there.
void ChainBuffer(Packet* packet, Buffer* buffer) {
  buffer->next = nullptr;
  if (packet->tail) {
    packet->tail->next = buffer;
  } else {
    packet->head = buffer;
  }
  packet->tail = buffer;
}

std::uint32_t PacketLength(const Packet& packet) {
  std::uint32_t length = 0;
  for (const Buffer* b = packet.head; b; b = b->next) length += b->length;
  return length;
}

std::uint32_t CopyPacketData(const Packet& packet, std::uint8_t* out, std::uint32_t size) {
  std::uint32_t copied = 0;
  for (const Buffer* b = packet.head; b && copied < size; b = b->next) {
    // Each step takes what the buffer holds or what room is left, whichever is less. With buffers
    // of 14 and 100 bytes and a size of 60, it copies 14 and then 46.
    const std::uint32_t n = std::min(b->length, size - copied);
    // An empty buffer may have null data, which memcpy must not be given even for zero bytes.
    if (n) std::memcpy(out + copied, b->data, n);
    copied += n;
  }
  return copied;
}

DescriptorPool::~DescriptorPool() { Destroy(); }

Status DescriptorPool::CreatePackets(std::uint32_t count) {
  if (packet_block_) return kStatusFailure;
  auto* block = static_cast<Packet*>(kern::PoolAllocate(sizeof(Packet) * count, kPoolTag));
  if (!block) return kStatusResources;
  for (std::uint32_t i = 0; i < count; ++i) {
    new (&block[i]) Packet{};
    // While a packet is free, its owner_context holds the link to the next free one. For a count
    // of 3 the chain runs 0, 1, 2 and then on to whatever the list held before.
    block[i].owner_context = i + 1 < count ? &block[i + 1] : free_packets_;
  }
  packet_block_ = block;
  // With a count of zero there is no first element to point at, so the list is left alone.
  if (count) free_packets_ = block;
  return kStatusSuccess;
}

Status DescriptorPool::CreateBuffers(std::uint32_t count, std::uint32_t storage) {
  if (buffer_block_) return kStatusFailure;
  // The descriptors, then the storage of each.
  const std::size_t descriptors = (sizeof(Buffer) * count + 15) & ~std::size_t{15};
  auto* block = static_cast<Buffer*>(
      kern::PoolAllocate(descriptors + std::size_t{storage} * count, kPoolTag));
  if (!block) return kStatusResources;
  // The descriptor area was rounded up to a multiple of 16, for example from 100 to 112 bytes, so
  // the first buffer's storage starts at an aligned offset within the block.
  auto* data = reinterpret_cast<std::uint8_t*>(block) + descriptors;
  for (std::uint32_t i = 0; i < count; ++i) {
    new (&block[i]) Buffer{};
    block[i].data = storage ? data + std::size_t{storage} * i : nullptr;
    block[i].capacity = storage;
    block[i].next = i + 1 < count ? &block[i + 1] : free_buffers_;
  }
  buffer_block_ = block;
  if (count) free_buffers_ = block;
  return kStatusSuccess;
}

Packet* DescriptorPool::TakePacket() {
  kern::SpinLockGuard guard(lock_);
  Packet* p = free_packets_;
  // The link has to be read before the next line resets the packet, which wipes owner_context
  // along with everything else.
  if (p) free_packets_ = static_cast<Packet*>(p->owner_context);
  if (p) *p = Packet{};
  return p;
}

Buffer* DescriptorPool::TakeBuffer() {
  kern::SpinLockGuard guard(lock_);
  Buffer* b = free_buffers_;
  // Only the per-use fields are reset. data and capacity tie the descriptor to its slice of the
  // block and are set once, in CreateBuffers.
  if (b) {
    free_buffers_ = b->next;
    b->next = nullptr;
    b->length = 0;
    b->mark = 0;
  }
  return b;
}

// Overwrites owner_context with the free-list link, so the holder must have finished with that
// field. The packet returned last is the first to be taken again.
void DescriptorPool::GiveBack(Packet* packet) {
  kern::SpinLockGuard guard(lock_);
  packet->owner_context = free_packets_;
  free_packets_ = packet;
}

// Reuses next as the free-list link, so a caller returning a whole chain must read each buffer's
// next before giving that buffer back.
void DescriptorPool::GiveBack(Buffer* buffer) {
  kern::SpinLockGuard guard(lock_);
  buffer->next = free_buffers_;
  free_buffers_ = buffer;
}

// Frees the memory under every descriptor, including those still taken, so they must all be out of
// use by now. Clearing the block pointers keeps the destructor from freeing the same memory again
// and lets the Create methods be used anew.
void DescriptorPool::Destroy() {
  kern::PoolFree(packet_block_);
  kern::PoolFree(buffer_block_);
  packet_block_ = buffer_block_ = nullptr;
  free_packets_ = nullptr;
  free_buffers_ = nullptr;
}

void AddAdapter(Adapter* adapter) {
  std::lock_guard guard(LayerLock());
  Adapters().push_back(adapter);
}

void RemoveAdapter(Adapter* adapter) {
  std::lock_guard guard(LayerLock());
  std::erase(Adapters(), adapter);
}

Status RegisterProtocol(const ProtocolCharacteristics& characteristics, ProtocolBlock** protocol) {
  *protocol = nullptr;
  if (characteristics.name.empty()) return kStatusFailure;
  std::lock_guard guard(LayerLock());
  // Walks the links themselves rather than the blocks, so the new block is appended the same way
  // to an empty list. Name check and append happen under one hold of the lock, so two threads
  // cannot both register a name.
  ProtocolBlock** tail = &ProtocolHead();
  for (; *tail; tail = &(*tail)->next)
    if (SameName((*tail)->characteristics.name, characteristics.name)) return kStatusFailure;
  auto* block = new (std::nothrow) ProtocolBlock;
  if (!block) return kStatusResources;
  block->characteristics = characteristics;
  // These three are held again as atomics because OpenAdapter reads them from there; the other
  // handlers are read from characteristics.
  block->receive = characteristics.receive;
  block->transfer_data_complete = characteristics.transfer_data_complete;
  block->receive_packet = characteristics.receive_packet;
  *tail = block;
  *protocol = block;
  return kStatusSuccess;
}

void DeregisterProtocol(ProtocolBlock* protocol) {
  if (!protocol) return;
  {
    std::lock_guard guard(LayerLock());
    for (ProtocolBlock** p = &ProtocolHead(); *p; p = &(*p)->next) {
      if (*p == protocol) {
        *p = protocol->next;
        break;
      }
    }
  }
  // No lookup can find the block by now, but pointers obtained earlier from FindProtocol or
  // NextProtocol stop being valid here.
  delete protocol;
}

// The lock covers a single step, so the list may change between calls of a walk, and the protocol
// passed in must still be registered.
ProtocolBlock* NextProtocol(const ProtocolBlock* protocol) {
  std::lock_guard guard(LayerLock());
  return protocol ? protocol->next : ProtocolHead();
}

ProtocolBlock* FindProtocol(const std::string& name) {
  std::lock_guard guard(LayerLock());
  for (ProtocolBlock* p = ProtocolHead(); p; p = p->next)
    if (SameName(p->characteristics.name, name)) return p;
  return nullptr;
}

Status OpenAdapter(ProtocolBlock* protocol, const std::string& adapter_name, const Medium* media,
                   std::uint32_t count, std::uint32_t* chosen, void* binding_context, OpenBlock** open) {
  *open = nullptr;
  OpenBlock* block = nullptr;
  {
    // Held from the lookup through Bind, so RemoveAdapter cannot take the adapter away in between.
    std::lock_guard guard(LayerLock());
    const auto found = std::find_if(Adapters().begin(), Adapters().end(),
                                    [&](const Adapter* a) { return SameName(a->name(), adapter_name); });
    if (found == Adapters().end()) return kStatusAdapterNotFound;
    Adapter* adapter = *found;
    // The caller's order of preference decides. For a list of 802.3 and WAN, a WAN adapter matches
    // the second entry and *chosen becomes 1.
    const Medium* medium = std::find(media, media + count, adapter->medium());
    if (medium == media + count) return kStatusUnsupportedMedia;
    block = new (std::nothrow) OpenBlock;
    if (!block) return kStatusResources;
    if (adapter->has_packet_interface()) {
      block->lower = new (std::nothrow) LowerBlock;
      if (!block->lower) {
        delete block;
        return kStatusResources;
      }
      block->lower->lower_context = block;
      block->lower->send_packets = AdapterSendPackets;
      block->lower->receive_packet = protocol->receive_packet.load();
    }
    *chosen = static_cast<std::uint32_t>(medium - media);
    block->protocol = protocol;
    block->adapter = adapter;
    block->send_context = block;
    block->binding_context = binding_context;
    block->medium = adapter->medium();
    block->send = AdapterSend;
    block->transfer_data = AdapterTransferData;
    block->send_complete = protocol->characteristics.send_complete;
    block->transfer_data_complete = protocol->transfer_data_complete.load();
    block->receive = protocol->receive.load();
    OpenBlock** tail = &protocol->opens;
    while (*tail) tail = &(*tail)->protocol_next;
    *tail = block;
    // Comes last because the adapter may start indicating at once, and every field its calls read
    // must already be set.
    adapter->Bind(block);
  }
  *open = block;
  // The lock is released by now, so the handler may call back into the layer.
  if (protocol->characteristics.open_complete) protocol->characteristics.open_complete(binding_context, kStatusSuccess);
  return kStatusPending;
}

Status CloseAdapter(OpenBlock* open) {
  ProtocolBlock* protocol = open->protocol;
  {
    std::lock_guard guard(LayerLock());
    for (OpenBlock** o = &protocol->opens; *o; o = &(*o)->protocol_next) {
      if (*o == open) {
        *o = open->protocol_next;
        break;
      }
    }
  }
  // Called without the layer's lock, since it may have to wait for an indication whose handler
  // needs that lock. The block can be deleted only after it returns.
  open->adapter->Unbind(open);
  // Saved because the close handler needs it after the block is gone.
  void* binding_context = open->binding_context;
  delete open->lower;
  delete open;
  if (protocol->characteristics.close_complete) protocol->characteristics.close_complete(binding_context, kStatusSuccess);
  return kStatusPending;
}

Status QueryAdapter(OpenBlock* open, Query query, std::uint32_t* value) {
  switch (query) {
    case Query::kMaximumTotalSize:
      *value = open->adapter->maximum_total_size();
      return kStatusSuccess;
    case Query::kMacOptions:
      *value = open->adapter->mac_options();
      return kStatusSuccess;
  }
  // Reached only for a number that is no enumerator of Query; *value is left untouched.
  return kStatusNotSupported;
}

namespace detail {
// This pair lets the ForEachOpen template in the header take the lock without seeing the mutex.
void LockLayer() { LayerLock().lock(); }
void UnlockLayer() { LayerLock().unlock(); }
}  // namespace detail

}  // namespace kestrel::ndis
