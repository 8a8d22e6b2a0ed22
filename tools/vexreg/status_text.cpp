/*
 * Turns a status into a phrase for messages by searching a small table, and keeps the number in
 * the result either way, so a status without an entry, such as err::kNoMoreItems, can still be
 * told apart.
 */
#include "vexreg/status_text.h"

#include <string_view>

namespace kestrel::vexreg {
namespace {

struct Text {
  err::Status status;
  std::string_view text;
};

// The search stops at the first match, so a status listed twice would show only its earlier text.
constexpr Text kTexts[] = {
    {err::kFileNotFound, "not found"},
    {err::kPathNotFound, "folder not found"},
    {err::kAccessDenied, "access denied"},
    {err::kInvalidHandle, "invalid handle"},
    {err::kNotEnoughMemory, "out of memory"},
    {err::kInvalidData, "invalid data"},
    {err::kWriteFault, "write failed"},
    {err::kReadFault, "read failed"},
    {err::kInvalidParameter, "invalid parameter"},
    {err::kBadPathname, "bad key path"},
    {err::kFilenameTooLong, "name too long"},
    {err::kRegistryCorrupt, "registry file corrupt"},
    {err::kRegistryIoFailed, "registry file cannot be used"},
    {err::kNotRegistryFile, "not a registry file"},
    {err::kKeyDeleted, "key was deleted"},
};

}  // namespace

// Status 2 gives "not found (error 2)".
std::string StatusText(err::Status status) {
  const std::string number = "error " + std::to_string(status);
  for (const Text& t : kTexts) {
    if (t.status == status) return std::string(t.text) + " (" + number + ")";
  }
  return number;
}

}  // namespace kestrel::vexreg
