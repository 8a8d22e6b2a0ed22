/*
 * Finds the text of an error number by binary search in a constant table. The result points to
 * static text that the caller must not free or change, and a number without a row gives null.
 */
#include "read/system_error_text.h"

#include <algorithm>
#include <array>

namespace kestrel::eventlog {
namespace {

struct ErrorText {
  std::uint32_t code;
  const char* text;
};

// In code order.
constexpr std::array kErrorTexts = {
    ErrorText{0, "The operation completed successfully.\r\n"},
    ErrorText{1, "Incorrect function.\r\n"},
    ErrorText{2, "The system cannot find the file specified.\r\n"},
    ErrorText{3, "The system cannot find the path specified.\r\n"},
    ErrorText{5, "Access is denied.\r\n"},
    ErrorText{6, "The handle is invalid.\r\n"},
    ErrorText{8, "Not enough storage is available to process this command.\r\n"},
    ErrorText{14, "Not enough storage is available to complete this operation.\r\n"},
    ErrorText{31, "A device attached to the system is not functioning.\r\n"},
    ErrorText{50, "The request is not supported.\r\n"},
    ErrorText{87, "The parameter is incorrect.\r\n"},
    ErrorText{109, "The pipe has been ended.\r\n"},
    ErrorText{122, "The data area passed to a system call is too small.\r\n"},
    ErrorText{183, "Cannot create a file when that file already exists.\r\n"},
    ErrorText{234, "More data is available.\r\n"},
    ErrorText{258, "The wait operation timed out.\r\n"},
    ErrorText{259, "No more data is available.\r\n"},
    ErrorText{1460, "This operation returned because the timeout period expired.\r\n"},
    ErrorText{10054, "An existing connection was forcibly closed by the remote host.\r\n"},
    ErrorText{10060, "A connection attempt failed because the connected party did not respond.\r\n"},
    ErrorText{10061, "No connection could be made because the target machine actively refused it.\r\n"},
};

}  // namespace

const char* SystemErrorText(std::uint32_t code) {
  // Finds the first row whose code is not below the wanted one. This works only while the rows
  // stay sorted by code; a new row put in the wrong place could hide itself or others from the
  // search.
  const auto it = std::lower_bound(kErrorTexts.begin(), kErrorTexts.end(), code,
                                   [](const ErrorText& e, std::uint32_t c) { return e.code < c; });
  // The row found may be the next higher one: code 4 lands on 5 and gives null. Code 20000 lands
  // on the end, which must be ruled out before the row is read.
  return it != kErrorTexts.end() && it->code == code ? it->text : nullptr;
}

}  // namespace kestrel::eventlog
