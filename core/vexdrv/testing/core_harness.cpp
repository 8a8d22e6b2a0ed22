/*
 * Drives a filter core without a real network, so that tests can play both the application and the
 * remote side. Opening a connection pairs it with a recording sink and yields an id, which the
 * other connection calls take. Received data and requests go into the connection; what the filters
 * let through, answer or send on is read back from its sink, and what they hold from the
 * connection itself. Events are decoded from the log block's queue, and device controls go
 * straight to the router. A module has to be loaded before its effects can show.
 */
#include "vexdrv/testing/core_harness.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace kestrel::vexdrv::test {
namespace {

constexpr std::uint32_t kLocalPort = 49152;

// A view, not a copy: it is valid only as long as the text behind it.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::filesystem::path TestModuleFolder() { return KESTREL_TEST_MODULE_DIR; }

std::uint32_t Ipv4(const std::string& dotted) {
  in_addr address{};
  return inet_pton(AF_INET, dotted.c_str(), &address) == 1 ? address.s_addr : 0;
}

// Without a block every event a module reports is refused, which the tests
// of its events then show.
CoreHarness::CoreHarness() {
  log_block_.Start();
  core_.records().KeepAlerts(true);
}

CoreHarness::~CoreHarness() { modules_.UnloadAll(); }

err::Status CoreHarness::LoadModule(const std::filesystem::path& folder, const std::string& name) {
  return modules_.Load(folder, name);
}

void CoreHarness::UnloadModules() { modules_.UnloadAll(); }

CoreHarness::ConnectionId CoreHarness::OpenConnection(std::uint32_t remote_port, const std::string& program,
                                                      const std::string& address) {
  // The sink holds a mutex and cannot be moved, so each entry lives on the heap; growing the
  // vector moves only the pointers.
  auto entry = std::make_unique<Entry>();
  entry->sink.KeepBytes(keep_released_);
  ConnectionInfo info;
  info.local_port = kLocalPort;
  info.remote_port = remote_port;
  info.local_address = Ipv4("127.0.0.1");
  info.remote_address = Ipv4(address);
  info.image_name = program;
  entry->connection = core_.OpenConnection(std::move(info), entry->sink);
  connections_.push_back(std::move(entry));
  // The id is the index into connections_. Entries are not removed on Close, so an id stays usable
  // for reading results afterwards.
  return connections_.size() - 1;
}

bool CoreHarness::Filtered(ConnectionId id) const { return At(id).connection->filtered(); }

// Ten bytes with the plan {4, 4} arrive as blocks of 4, 4 and 2; with {4, 20} as 4 and 6, since a
// size is cut to what is left. Empty data delivers no block at all.
void CoreHarness::Receive(ConnectionId id, std::string_view bytes, const std::vector<std::size_t>& plan) {
  Connection& c = *At(id).connection;
  for (std::size_t size : plan) {
    if (bytes.empty()) return;
    const std::size_t n = std::min(size, bytes.size());
    c.Receive(Bytes(bytes.substr(0, n)));
    bytes.remove_prefix(n);
  }
  if (!bytes.empty()) c.Receive(Bytes(bytes));
}

std::uint32_t CoreHarness::Send(ConnectionId id, std::string_view request) {
  return At(id).connection->Send(Bytes(request));
}

std::uint32_t CoreHarness::Disconnect(ConnectionId id) { return At(id).connection->Disconnect(); }
std::uint32_t CoreHarness::FlushReceiveQueue(ConnectionId id) { return At(id).connection->FlushReceiveQueue(); }
std::uint32_t CoreHarness::FlushSendQueue(ConnectionId id) { return At(id).connection->FlushSendQueue(); }
std::uint32_t CoreHarness::Close(ConnectionId id) { return At(id).connection->Close(); }

std::string CoreHarness::Released(ConnectionId id) const { return At(id).sink.released(); }
std::size_t CoreHarness::ReleasedBytes(ConnectionId id) const { return At(id).sink.released_bytes(); }
std::size_t CoreHarness::ReleasedBlocks(ConnectionId id) const { return At(id).sink.released_blocks(); }
std::vector<std::string> CoreHarness::Replies(ConnectionId id) const { return At(id).sink.replies(); }
std::vector<std::string> CoreHarness::SentToNetwork(ConnectionId id) const { return At(id).sink.sent(); }
std::size_t CoreHarness::LentBlocks(ConnectionId id) const { return At(id).connection->lent_blocks(); }
std::size_t CoreHarness::HeldSends(ConnectionId id) const { return At(id).connection->held_sends(); }
bool CoreHarness::DisconnectCompleted(ConnectionId id) const { return At(id).connection->disconnect_completed(); }
std::size_t CoreHarness::FlushesCompleted(ConnectionId id) const { return At(id).connection->flushes_completed(); }

std::vector<DecodedEvent> CoreHarness::Events() const {
  std::vector<DecodedEvent> events;
  if (!log_block_.queue()) return events;
  for (const auto& record : log_block_.queue()->Snapshot()) {
    DecodedEvent e;
    e.record = record;
    // A record whose head cannot be read is still listed, with a zeroed head, so the count of
    // events matches the queue.
    if (auto head = eventlog::ReadEventRecordHead(record)) e.head = *head;
    if (auto arguments = eventlog::EventRecordArguments(record)) e.arguments.assign(arguments->begin(), arguments->end());
    events.push_back(std::move(e));
  }
  return events;
}

std::uint32_t CoreHarness::AnswerAlert(std::size_t index, std::uint32_t answer) {
  // An index past the last alert throws std::out_of_range.
  return core_.AnswerAlert(Alerts().at(index), answer);
}

DeviceAnswer CoreHarness::Control(std::uint32_t code, std::span<const std::uint8_t> input,
                                  std::uint32_t output_size) {
  DeviceAnswer answer;
  // The output keeps its full requested size, zero-filled beforehand; answer.returned tells how
  // much the dispatch reported.
  answer.output.assign(output_size, 0);
  answer.success = router_.Dispatch(code, input.empty() ? nullptr : input.data(),
                                    static_cast<std::uint32_t>(input.size()), answer.output.data(), output_size,
                                    &answer.returned);
  return answer;
}

DeviceAnswer CoreHarness::ControlWord(std::uint32_t code, std::uint32_t word) {
  std::uint8_t bytes[sizeof(word)];
  std::memcpy(bytes, &word, sizeof(word));
  return Control(code, bytes);
}

void CoreHarness::SetHostName(const std::string& address, std::string name) {
  core_.host_names().Learn(Ipv4(address), name);
}

}  // namespace kestrel::vexdrv::test
