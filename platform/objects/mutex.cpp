#include "objects/mutex.h"

#include "objects/object_store.h"
#include "objects/object_sync.h"

namespace kestrel::obj {

err::Status Mutex::Create(std::string_view name, bool initially_owned, Security security, Mutex* out,
                          bool* already_existed) {
  detail::CreateRequest request;
  request.kind = detail::Kind::kMutex;
  request.name = name;
  request.security = security;
  request.init = detail::InitMutex;
  detail::SharedObject* object = nullptr;
  bool existed = false;
  Mutex mutex;
  const err::Status status = detail::CreateObject(request, &object, &existed);
  if (mutex.Adopt(status, object) != err::kSuccess) return status;
  // Nobody else can have taken a mutex that did not exist until now.
  if (initially_owned && !existed && detail::TakeMutex(*object, nullptr) != detail::Take::kTaken) {
    return err::kGenFailure;
  }
  if (already_existed) *already_existed = existed;
  *out = std::move(mutex);
  return err::kSuccess;
}

err::Status Mutex::Open(std::string_view name, Mutex* out) {
  detail::SharedObject* object = nullptr;
  const err::Status status = detail::OpenObject(detail::Kind::kMutex, name, &object);
  return out->Adopt(status, object);
}

err::Status Mutex::Release() const { return object_ ? detail::ReleaseMutex(*object_) : err::kInvalidHandle; }

}  // namespace kestrel::obj
