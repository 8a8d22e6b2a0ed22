// The windows of a session, as entries in root::SessionDir() (mode 0700, so
// only the session's account reaches them). A window with id <id> is:
//   <id>.sock  its datagram socket, bound first
//   <id>.win   its class name, a NUL, its title; renamed into place once the
//              socket is bound, and removed first when the window closes
// A process that crashes leaves both behind. Its socket refuses connections,
// which is how a lookup tells such leftovers from live windows (and removes them).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/win32_errors.h"

namespace kestrel::winmsg::detail {

// Makes the session folder (0700) or checks that the one there is this account's.
err::Status EnsureSessionDir(std::filesystem::path* out);

// Writes the window's record file for the socket <id>.sock already bound in dir.
err::Status PublishWindow(const std::filesystem::path& dir, const std::string& id, std::string_view class_name,
                          std::string_view title);

// Removes the record, then the socket file.
void WithdrawWindow(const std::filesystem::path& dir, const std::string& id);

// The socket address of a live window of the class (and title, when given);
// class and title compare without regard to ASCII case. kInvalidWindowHandle
// when there is none.
err::Status LookupWindow(std::string_view class_name, std::optional<std::string_view> title, std::string* address);

}  // namespace kestrel::winmsg::detail
