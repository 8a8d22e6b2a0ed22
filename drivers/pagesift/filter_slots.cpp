/*
 * Turns the core's calls for a connection into work on one HttpScb, whose pointer is kept in the
 * connection's context slot. Connect chooses the connection, its completion creates the HttpScb,
 * and the later slots find it through the context. Receive, disconnect, receive flush and close
 * leave a block or a flag on it and then run the pump, which may free it. These slots and send
 * also accept a null context and then answer without the pump.
 */
#include "pagesift/filter_slots.h"

#include "coredriver/filter_results.h"
#include "pagesift/connection_lists.h"
#include "pagesift/device_control.h"
#include "pagesift/driver_state.h"
#include "pagesift/filter_hooks.h"
#include "pagesift/pump.h"
#include "pagesift/scb_flags.h"
#include "pagesift/scb_life.h"
#include "pagesift/scb_queue.h"
#include "pagesift/web_config.h"

namespace kestrel::pagesift {

namespace {

using namespace coredriver;

HttpScb* ScbOf(void** context) { return static_cast<HttpScb*>(*context); }

// Runs the pump and nulls the context slot when it freed the HttpScb.
void Pump(HttpScb* scb, void** context) {
  // After a true result scb is dangling: callers must not touch it once Pump returns.
  if (RunPump(scb)) *context = nullptr;
}

std::uint32_t Shutdown(FilterRegistration registration) {
  // The configuration is stopped even when deregistering fails; the core's status is still what
  // the caller gets.
  const std::uint32_t status = Driver().services->deregister(registration);
  StopConfig();
  return status;
}

std::uint32_t FilterConnect(FilterRegistration, ConnectionHandle, std::uint32_t, std::uint32_t remote_port,
                            std::uint32_t, std::uint32_t, std::uint32_t, const char* image_name, void** context) {
  // An ignored connection leaves the context untouched; a chosen one gets null, so a slot called
  // before completion finds no HttpScb.
  if (!ConnectionChosen(remote_port, image_name)) return kConnectIgnore;
  *context = nullptr;
  return kConnectFilter;
}

std::uint32_t FilterConnectCompleted(FilterRegistration, ConnectionHandle, std::uint32_t, std::uint32_t,
                                     std::uint32_t, std::uint32_t, std::uint32_t remote_address, const char*,
                                     void** context) {
  *context = CreateScb(remote_address);
  return kConnectIgnore;
}

// Disconnect and flush: the request goes back to the core from the pump.
std::uint32_t TakeOver(HttpScb* scb, void** context, std::uint32_t flag) {
  if (!scb) return kStatusSuccess;
  // The flag must be set before the pump runs, as it tells the pump what is asked.
  SetFlags(scb, flag);
  Pump(scb, context);
  return kPending;
}

std::uint32_t FilterDisconnect(FilterRegistration, ConnectionHandle, PendingRequest request, void** context) {
  HttpScb* scb = ScbOf(context);
  // Stored before TakeOver sets the flag, so the flag never announces a request that is not there
  // yet.
  if (scb) scb->pending_disconnect = request;
  return TakeOver(scb, context, kFlagDisconnectRequested);
}

std::uint32_t FilterFlushReceiveQueue(FilterRegistration, ConnectionHandle, PendingRequest request,
                                      void** context) {
  HttpScb* scb = ScbOf(context);
  if (scb) scb->pending_flush = request;
  return TakeOver(scb, context, kFlagFlushRequested);
}

std::uint32_t FilterFlushSendQueue(FilterRegistration, ConnectionHandle, void*, void**) { return kStatusSuccess; }

std::uint32_t FilterReceive(FilterRegistration, ConnectionHandle, PacketRecord* block, void** context) {
  HttpScb* scb = ScbOf(context);
  if (!scb) {
    // With no HttpScb to queue it on, the block is released here; kPending is returned either way.
    Driver().services->release_block(block, 0);
    return kPending;
  }
  QueueBlock(scb, block);
  Pump(scb, context);
  return kPending;
}

std::uint32_t FilterSend(FilterRegistration, ConnectionHandle, SendRecord* request, void** context) {
  HttpScb* scb = ScbOf(context);
  if (!scb || !Hooks().parse_request) return kSendAsIs;
  return Hooks().parse_request(scb, request);
}

std::uint32_t AlertAnswer(FilterRegistration, std::uint32_t answer, std::uint32_t, std::uint32_t alert_code,
                          std::uint32_t, void* requester, std::uint32_t, const void*) {
  // Only the two codes below use this pointer. The re-scan raises alert 10001 with a copy on its
  // own stack, so check the code before reading through it.
  auto* scb = static_cast<HttpScb*>(requester);
  if (alert_code == kCookieAlert && Hooks().answer_cookie) Hooks().answer_cookie(answer, scb);
  if (alert_code == kContentAlert && Hooks().answer_content) Hooks().answer_content(answer, scb);
  return kStatusSuccess;
}

std::uint32_t FilterClose(FilterRegistration, ConnectionHandle, void** context) {
  HttpScb* scb = ScbOf(context);
  if (!scb) return kStatusSuccess;
  // No request is stored for a close, so the slot returns success even if the pump has not freed
  // the HttpScb yet.
  SetFlags(scb, kFlagCloseRequested);
  Pump(scb, context);
  return kStatusSuccess;
}

}  // namespace

const FilterDescriptor kFilterDescriptor = [] {
  // Value-initialised, so fields not assigned below stay zero or null.
  FilterDescriptor d{};
  d.size = kFilterDescriptorSize;
  d.shutdown = Shutdown;
  d.connect = FilterConnect;
  d.connect_completed = FilterConnectCompleted;
  d.disconnect = FilterDisconnect;
  d.flush_receive_queue = FilterFlushReceiveQueue;
  d.flush_send_queue = FilterFlushSendQueue;
  d.receive = FilterReceive;
  d.send = FilterSend;
  d.device_control = DeviceControl;
  d.alert_answer = AlertAnswer;
  d.close = FilterClose;
  return d;
}();

}  // namespace kestrel::pagesift
