// Simulated adapters and a simulated IP protocol, for the tests of packet
// filters: an adapter indicates chosen frames with a chosen look-ahead to
// every binding (or as whole packets through the lower block), serves
// transfer data at once or later, and keeps the frames sent through it; the
// protocol binds to adapters by name, keeps the frames that reach it whole
// (fetching the rest of a partial frame with transfer data, as an IP
// protocol does), and sends frames through the entry points that its
// bindings hold at the time.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ndis/ndis.h"

namespace kestrel::ndis::sim {

using Frame = std::vector<std::uint8_t>;

struct AdapterOptions {
  Medium medium = Medium::k802_3;
  std::uint32_t maximum_total_size = 1514;
  std::uint32_t mac_options = kMacOptionCopyLookahead;
  bool packet_interface = false;  // a lower block with send-packets and receive-packet
  bool pending_transfers = false;  // transfer data completes in CompletePendingTransfers

  AdapterOptions OfMedium(Medium m) const { AdapterOptions o = *this; o.medium = m; return o; }
  AdapterOptions Pending(bool pending = true) const { AdapterOptions o = *this; o.pending_transfers = pending; return o; }
  AdapterOptions WithPackets() const { AdapterOptions o = *this; o.packet_interface = true; return o; }
};

inline constexpr std::uint32_t kMediumHeaderSize = 14;

class SimAdapter final : public Adapter {
 public:
  // Added to the layer's adapters; removed again on destruction (its
  // bindings must be closed by then).
  SimAdapter(std::string name, AdapterOptions options);
  ~SimAdapter() override;

  // The frame to every binding: the first 14 bytes as the header, at most
  // `lookahead` bytes after them as the look-ahead. The statuses returned.
  std::vector<Status> IndicateReceive(const Frame& frame, std::uint32_t lookahead);
  // The frame as one packet to every binding's lower block (needs the packet interface).
  void IndicatePacket(const Frame& frame);
  // Ends the transfers that are pending; the number ended.
  std::size_t CompletePendingTransfers();

  std::vector<Frame> Sent() const;
  std::size_t Bindings() const;

  const std::string& name() const override { return name_; }
  Medium medium() const override { return options_.medium; }
  std::uint32_t maximum_total_size() const override { return options_.maximum_total_size; }
  std::uint32_t mac_options() const override { return options_.mac_options; }
  bool has_packet_interface() const override { return options_.packet_interface; }
  Status Send(OpenBlock* open, Packet* packet) override;
  void SendPackets(OpenBlock* open, Packet** packets, std::uint32_t count) override;
  Status TransferData(OpenBlock* open, void* receive_context, std::uint32_t offset, std::uint32_t bytes,
                      Packet* packet, std::uint32_t* transferred) override;
  void Bind(OpenBlock* open) override;
  void Unbind(OpenBlock* open) override;

 private:
  struct Transfer {
    OpenBlock* open;
    Packet* packet;
    Frame data;  // the bytes still to copy
  };
  std::vector<OpenBlock*> OpensNow() const;

  const std::string name_;
  const AdapterOptions options_;
  mutable std::mutex lock_;  // guards opens_, sent_ and pending_
  std::vector<OpenBlock*> opens_;
  std::vector<Frame> sent_;
  std::vector<Transfer> pending_;
  std::mutex indicate_lock_;  // one indication at a time; Unbind waits for it
};

// The protocol that carries IP over the adapters, as far as a filter sees it.
class SimProtocol {
 public:
  explicit SimProtocol(std::string name);  // registers it
  ~SimProtocol();                          // closes its bindings, deregisters

  bool registered() const { return protocol_ != nullptr; }
  ProtocolBlock* block() const { return protocol_; }
  // kStatusSuccess once bound (the layer's pending open counts as done).
  Status Bind(const std::string& adapter_name);
  void UnbindAll();

  // Sends through binding `index` with the send entry point it holds now.
  Status Send(std::size_t index, const Frame& frame);
  // Sends through the lower block's send-packets entry point.
  void SendPackets(std::size_t index, const std::vector<Frame>& frames);

  // Frames received whole (header and data), in arrival order.
  std::vector<Frame> Received() const;
  std::size_t SendsCompleted() const;

 private:
  struct Binding {
    SimProtocol* owner;
    OpenBlock* open;
  };
  struct PendingReceive {
    Packet packet;
    Buffer buffer;
    Frame frame;
  };
  static Status OnReceive(void* context, void* receive_context, const std::uint8_t* header, std::uint32_t header_size,
                          const std::uint8_t* lookahead, std::uint32_t lookahead_size, std::uint32_t packet_size);
  static int OnReceivePacket(void* context, Packet* packet);
  static void OnTransferDataComplete(void* context, Packet* packet, Status status, std::uint32_t bytes);
  static void OnSendComplete(void* context, Packet* packet, Status status);
  void Keep(Frame frame);

  ProtocolBlock* protocol_ = nullptr;
  mutable std::mutex lock_;  // guards received_, pending_ and sends_completed_
  std::vector<Binding*> bindings_;
  std::vector<Frame> received_;
  std::vector<PendingReceive*> pending_;
  std::size_t sends_completed_ = 0;
};

}  // namespace kestrel::ndis::sim
