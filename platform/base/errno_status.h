// errno as the nearest Win32 error number.
#pragma once
#include "base/win32_errors.h"

namespace kestrel::err {

Status FromErrno(int error);

}  // namespace kestrel::err
