#include "objects/event.h"

#include "objects/object_store.h"
#include "objects/object_sync.h"

namespace kestrel::obj {

err::Status Event::Create(std::string_view name, bool manual_reset, bool initial_state, Security security,
                          Event* out, bool* already_existed) {
  detail::CreateRequest request;
  request.kind = detail::Kind::kEvent;
  request.name = name;
  request.security = security;
  request.init = [manual_reset, initial_state](detail::ObjectHeader& header) {
    return detail::InitEvent(header, manual_reset, initial_state);
  };
  detail::SharedObject* object = nullptr;
  const err::Status status = detail::CreateObject(request, &object, already_existed);
  return out->Adopt(status, object);
}

err::Status Event::Open(std::string_view name, Event* out) {
  detail::SharedObject* object = nullptr;
  const err::Status status = detail::OpenObject(detail::Kind::kEvent, name, &object);
  return out->Adopt(status, object);
}

err::Status Event::Set() const { return object_ ? detail::SetEvent(*object_) : err::kInvalidHandle; }

err::Status Event::Reset() const { return object_ ? detail::ResetEvent(*object_) : err::kInvalidHandle; }

}  // namespace kestrel::obj
