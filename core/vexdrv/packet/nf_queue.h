// One NFQUEUE queue read through libnetfilter_queue: the packets the queue
// rules put on it, whole, and their verdicts by packet id.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/win32_errors.h"

struct nfq_handle;
struct nfq_q_handle;

namespace kestrel::vexdrv::packet {

struct QueuedPacket {
  std::uint32_t id = 0;
  bool outgoing = false;  // met on OUTPUT, else on PREROUTING
  std::uint32_t interface_index = 0;
  const std::uint8_t* bytes = nullptr;  // the IP datagram
  std::size_t length = 0;
};

class NfQueue {
 public:
  // Called for each packet read; the bytes live until it returns.
  using Handler = void (*)(const QueuedPacket& packet, void* context);

  NfQueue() = default;
  ~NfQueue() { Close(); }
  NfQueue(const NfQueue&) = delete;
  NfQueue& operator=(const NfQueue&) = delete;

  // kAccessDenied without the right to the netfilter socket; kAlreadyExists
  // when another program reads `queue`; kGenFailure otherwise.
  err::Status Open(std::uint16_t queue, Handler handler, void* context);
  void Close();

  // For poll(): readable when packets wait.
  int fd() const { return fd_; }

  // Reads every packet that waits (the socket does not block) and hands
  // each to the handler. False when the socket failed for good.
  bool ReadWaiting();

  // From any thread; after Close nothing.
  void SetVerdict(std::uint32_t id, bool accept);

  // On the reading thread, inside the handler: the verdict joins a batch
  // that one message gives for every packet up to the last id. Only for
  // packets read while no earlier packet is left waiting for a verdict of
  // its own (the batch would cover it). ReadWaiting sends the batch before
  // it returns; a handler that holds a packet sends it with FlushBatch.
  void BatchVerdict(std::uint32_t id, bool accept);
  void FlushBatch();

 private:
  std::mutex lock_;  // verdicts against Close
  nfq_handle* handle_ = nullptr;
  nfq_q_handle* queue_ = nullptr;
  int fd_ = -1;
  Handler handler_ = nullptr;
  std::uint32_t batch_last_ = 0;
  std::uint32_t batch_count_ = 0;
  bool batch_accept_ = true;
  void* context_ = nullptr;
};

}  // namespace kestrel::vexdrv::packet
