// Win32 error numbers, as the stand-ins return them. Zero is success.
#pragma once
#include <cstdint>

namespace kestrel::err {

using Status = std::uint32_t;

// Names the status numbers that the device code returns and sends. A failed answer carries its
// Status over the socket and the client hands it on as last_error, so both ends must use the same
// values.
inline constexpr Status kSuccess = 0;
inline constexpr Status kFileNotFound = 2;
inline constexpr Status kPathNotFound = 3;
inline constexpr Status kAccessDenied = 5;
inline constexpr Status kInvalidHandle = 6;
inline constexpr Status kNotEnoughMemory = 8;
inline constexpr Status kBadFormat = 11;
inline constexpr Status kInvalidData = 13;
inline constexpr Status kOutOfMemory = 14;
inline constexpr Status kWriteFault = 29;
inline constexpr Status kReadFault = 30;
// Also the fallback for a failure without a number of its own, such as a handler that returns
// false.
inline constexpr Status kGenFailure = 31;
inline constexpr Status kNotSupported = 50;
inline constexpr Status kFileExists = 80;
inline constexpr Status kInvalidParameter = 87;
inline constexpr Status kBrokenPipe = 109;
inline constexpr Status kInsufficientBuffer = 122;
inline constexpr Status kInvalidName = 123;
inline constexpr Status kBadPathname = 161;
inline constexpr Status kAlreadyExists = 183;
inline constexpr Status kFilenameTooLong = 206;
inline constexpr Status kMoreData = 234;
// Distinct from kTimeout (1460): a test for one does not catch the other.
inline constexpr Status kWaitTimeout = 258;
inline constexpr Status kNoMoreItems = 259;
inline constexpr Status kNotOwner = 288;
inline constexpr Status kMrMidNotFound = 317;
// The list is not in numeric order from here: 232 and 222 follow 317.
inline constexpr Status kNoData = 232;
inline constexpr Status kBadFileType = 222;
inline constexpr Status kRegistryCorrupt = 1015;
inline constexpr Status kRegistryIoFailed = 1016;
inline constexpr Status kNotRegistryFile = 1017;
inline constexpr Status kKeyDeleted = 1018;
inline constexpr Status kInvalidWindowHandle = 1400;
inline constexpr Status kClassAlreadyExists = 1410;
inline constexpr Status kClassDoesNotExist = 1411;
inline constexpr Status kTimeout = 1460;
inline constexpr Status kNotEnoughQuota = 1816;

}  // namespace kestrel::err
