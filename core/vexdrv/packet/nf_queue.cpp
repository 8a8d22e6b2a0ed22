#include "vexdrv/packet/nf_queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netfilter.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <libnetfilter_queue/libnetfilter_queue.h>

namespace kestrel::vexdrv::packet {
namespace {

// Room for the packets a burst brings; when it overflows, the queue's
// fail-open flag lets further packets pass rather than drop them.
constexpr std::uint32_t kQueueLength = 8192;
constexpr unsigned kSocketBuffer = 8u << 20;
constexpr std::uint32_t kCopyWhole = 0xFFFF;
// A batch is sent after this many packets, so that none waits long.
constexpr std::uint32_t kBatchLimit = 64;

}  // namespace

err::Status NfQueue::Open(std::uint16_t queue, Handler handler, void* context) {
  Close();
  handler_ = handler;
  context_ = context;
  handle_ = nfq_open();
  if (!handle_) return errno == EPERM ? err::kAccessDenied : err::kGenFailure;
  auto on_packet = [](nfq_q_handle*, nfgenmsg*, nfq_data* data, void* self_pointer) -> int {
    auto* self = static_cast<NfQueue*>(self_pointer);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (!header) return 0;
    QueuedPacket packet;
    packet.id = ntohl(header->packet_id);
    packet.outgoing = header->hook == NF_INET_LOCAL_OUT;
    packet.interface_index = packet.outgoing ? nfq_get_outdev(data) : nfq_get_indev(data);
    unsigned char* bytes = nullptr;
    const int length = nfq_get_payload(data, &bytes);
    if (length < 0) {
      self->FlushBatch();
      self->SetVerdict(packet.id, true);
      return 0;
    }
    packet.bytes = bytes;
    packet.length = static_cast<std::size_t>(length);
    self->handler_(packet, self->context_);
    return 0;
  };
  queue_ = nfq_create_queue(handle_, queue, on_packet, this);
  if (!queue_) {
    const int why = errno;
    Close();
    // The kernel answers EPERM both to a caller without the right and for a
    // queue that another socket reads.
    if (why != EPERM) return err::kGenFailure;
    return geteuid() == 0 ? err::kAlreadyExists : err::kAccessDenied;
  }
  if (nfq_set_mode(queue_, NFQNL_COPY_PACKET, kCopyWhole) < 0) {
    Close();
    return err::kGenFailure;
  }
  nfq_set_queue_maxlen(queue_, kQueueLength);
  nfq_set_queue_flags(queue_, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN);
  nfnl_rcvbufsiz(nfq_nfnlh(handle_), kSocketBuffer);
  fd_ = nfq_fd(handle_);
  // A lost notification of an overrun is no failure: the kernel's
  // fail-open flag has already let those packets pass.
  const int on = 1;
  setsockopt(fd_, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  return err::kSuccess;
}

void NfQueue::Close() {
  const std::lock_guard guard(lock_);
  if (queue_) nfq_destroy_queue(queue_);
  if (handle_) nfq_close(handle_);
  queue_ = nullptr;
  handle_ = nullptr;
  fd_ = -1;
}

bool NfQueue::ReadWaiting() {
  alignas(16) static thread_local char buffer[kCopyWhole + 4096];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      nfq_handle_packet(handle_, buffer, static_cast<int>(n));
      continue;
    }
    const int why = errno;
    FlushBatch();
    if (n < 0 && (why == EAGAIN || why == EWOULDBLOCK)) return true;
    if (n < 0 && (why == EINTR || why == ENOBUFS)) continue;
    return false;
  }
}

void NfQueue::BatchVerdict(std::uint32_t id, bool accept) {
  if (batch_count_ > 0 && accept != batch_accept_) FlushBatch();
  batch_accept_ = accept;
  batch_last_ = id;
  if (++batch_count_ >= kBatchLimit) FlushBatch();
}

void NfQueue::FlushBatch() {
  if (batch_count_ == 0) return;
  batch_count_ = 0;
  const std::lock_guard guard(lock_);
  if (queue_) nfq_set_verdict_batch(queue_, batch_last_, batch_accept_ ? NF_ACCEPT : NF_DROP);
}

void NfQueue::SetVerdict(std::uint32_t id, bool accept) {
  const std::lock_guard guard(lock_);
  if (queue_) nfq_set_verdict(queue_, id, accept ? NF_ACCEPT : NF_DROP, 0, nullptr);
}

}  // namespace kestrel::vexdrv::packet
