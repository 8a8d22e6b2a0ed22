// One connection of the core as its filter sees it: the filter that took it
// (slot 3 answered kConnectFilter), the filter's context slot, and the
// records lent to the filter. Received blocks reach the application side in
// the order they were received, however the filter releases them: a block
// released early waits for the blocks before it.
//
// Every operation may be called from any thread, also concurrently; slots are
// called without the connection's lock held, so a filter may hand records
// back from inside a slot or later from another thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "coredriver/transfer_records.h"
#include "vexdrv/connection_sink.h"
#include "vexdrv/core_objects.h"
#include "vexdrv/owned_bytes.h"

namespace kestrel::vexdrv {

class FilterCore;

struct ConnectionInfo {
  std::uint32_t local_port = 0;
  std::uint32_t remote_port = 0;
  std::uint32_t local_address = 0;   // IPv4, network order in memory
  std::uint32_t remote_address = 0;  // IPv4, network order in memory
  std::uint32_t process_id = 0;
  std::string image_name;            // the program's executable path
};

class Connection : public coredriver::CoreConnection, public std::enable_shared_from_this<Connection> {
 public:
  // Use FilterCore::OpenConnection. The sink must outlive the connection.
  Connection(FilterCore& core, ConnectionInfo info, ConnectionSink& sink);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  coredriver::ConnectionHandle handle() { return this; }
  bool filtered() const { return registration_ != nullptr; }

  // Offers the connection to the registered filters in registration order
  // (slot 3); the first that takes it gets slot 4. True when one took it.
  bool Open();

  // One block from the peer (slot 9): the bytes are lent to the filter and
  // then passed to the sink as they are, without a copy.
  void Receive(OwnedBytes bytes);
  void Receive(std::span<const std::uint8_t> bytes) { Receive(OwnedBytes::CopyOf(bytes)); }
  // One request of the application (slot 10); its result. Without a filter
  // the request goes out and the result is kSendAsIs.
  std::uint32_t Send(std::span<const std::uint8_t> request);
  // Slots 6, 7, 8 and 15; their results (kStatusSuccess without a filter).
  std::uint32_t Disconnect();
  std::uint32_t FlushReceiveQueue();
  std::uint32_t FlushSendQueue();
  // Only the first close reaches the filter.
  std::uint32_t Close();

  // The filter handed a record back (FilterCore checked that it was lent here).
  void BlockReleased(coredriver::PacketRecord* record);
  void SendReleased(coredriver::SendRecord* record);
  void RequestContinued(coredriver::CoreRequest* request);
  void Reply(std::span<const std::uint8_t> bytes);

  std::size_t lent_blocks() const;         // blocks the filter has not released yet
  std::size_t queued_bytes() const;        // bytes of received blocks not yet passed to the sink
  std::size_t held_sends() const;          // requests held after kPending
  bool disconnect_completed() const;       // the disconnect went on (at once or through 0x2C)
  std::size_t flushes_completed() const;   // flushes that went on (at once or through 0x30)

 private:
  struct Block {
    coredriver::PacketRecord record{};
    OwnedBytes bytes;
    bool released = false;
  };
  struct HeldSend;

  // Passes on the released blocks at the head of the queue; lock_ held.
  void ForwardReleasedBlocks();
  // Slots 6 and 7: lends a request and completes it unless the slot kept it.
  std::uint32_t PendingCall(coredriver::PendingSlot slot, coredriver::CoreRequest::Kind kind);
  void RequestDone(coredriver::CoreRequest::Kind kind);

  FilterCore& core_;
  const ConnectionInfo info_;
  ConnectionSink& sink_;
  std::shared_ptr<coredriver::CoreRegistration> registration_;
  void* context_ = nullptr;  // the filter's slot; only the filter reads or writes it
  std::atomic<bool> closed_{false};

  mutable std::mutex lock_;
  std::deque<Block> blocks_;  // receive order; lent, or released and waiting (the ends move, never the rest)
  std::vector<std::unique_ptr<HeldSend>> sends_;
  std::vector<std::unique_ptr<coredriver::CoreRequest>> requests_;
  bool disconnect_completed_ = false;
  std::size_t flushes_completed_ = 0;
};

}  // namespace kestrel::vexdrv
