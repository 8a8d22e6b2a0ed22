// Where the work of the later stages plugs into the connection machinery:
// the reply recognizer, the request path, the site lookup and the
// assistant queue. A null hook means that stage is not in the module: the
// connection then behaves as one whose stage has nothing to do.
#pragma once
#include <cstdint>

#include "coredriver/transfer_records.h"
#include "pagesift/http_scb.h"

namespace kestrel::pagesift {

struct FilterHooks {
  // Walks the queued data of the connection and returns the new hold point:
  // the first block that must stay queued, null when every block may go.
  // Null hook: nothing is recognized, so nothing is held.
  coredriver::PacketRecord* (*recognize)(HttpScb* scb) = nullptr;

  // Fills the states of a new connection (the array is allocated and
  // zeroed). Null hook: the states stay empty.
  void (*build_states)(HttpScb* scb) = nullptr;

  // The request path of the send slot: kSendAsIs, kSendAnswered or kPending.
  // Null hook: every request is sent as it stands.
  std::uint32_t (*parse_request)(HttpScb* scb, coredriver::SendRecord* request) = nullptr;

  // The master switch of the configuration. Null hook: on.
  bool (*http_filter_on)() = nullptr;

  // The ad check of a request: true when it answered the request with a
  // synthetic reply. Null hook: no ad filter.
  bool (*answer_ad_request)(HttpScb* scb, coredriver::SendRecord* request) = nullptr;

  // The work that the user's answer left for the pump's next pass (flags
  // 0x2000 and 0x4000): run first in every pass. Null hook: none.
  void (*deferred_actions)(HttpScb* scb) = nullptr;

  // The header privacy filters and the cookie handling of a request that
  // goes out: kSendAsIs, or kPending while the cookie waits for the user.
  // Null hook: the headers go as they stand.
  std::uint32_t (*filter_headers)(HttpScb* scb, coredriver::SendRecord* request) = nullptr;

  // Takes the site of the connection's host and copies its flags and reply
  // texts into the connection. Null hook: no sites.
  void (*apply_site)(HttpScb* scb) = nullptr;

  // The cookie rule of the first site that matches the host (ended by zero,
  // "/" or ":"): 2 permit, 1 block, 0 none. Null hook: 0.
  std::uint32_t (*cookie_rule_of)(const char* host) = nullptr;

  // The user's answers, by alert code (10010 cookie, 10012 active content).
  void (*answer_cookie)(std::uint32_t answer, HttpScb* scb) = nullptr;
  void (*answer_content)(std::uint32_t answer, HttpScb* scb) = nullptr;

  // A dying connection: the assistant queue drops its references to it.
  // Called from the pump, without any lock held.
  void (*forget_connection)(HttpScb* scb) = nullptr;
};

// The module's hooks. Set before the module is initialised; read without a
// lock afterwards.
FilterHooks& Hooks();

}  // namespace kestrel::pagesift
