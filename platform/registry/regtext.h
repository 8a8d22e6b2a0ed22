// The REGEDIT4 text format: export of a key with its subtree, and import.
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\ZVN]
//   @="default value"
//   "Name"="text with \\ and \" escaped"
//   "Count"=dword:0000000a
//   "Blob"=hex:01,02,03,\   (a trailing backslash continues a hex line)
//     04,05
//   "Path"=hex(2):25,00          REG_EXPAND_SZ; hex(7) REG_MULTI_SZ, hex(N) type N
//   "Old"=-                      (import only) deletes the value
//   [-HKEY_CURRENT_USER\Gone]    (import only) deletes the key's subtree
//
// Export writes UTF-8 with LF line ends, sections in pre-order with subkeys in
// enumeration order, values in creation order. REG_SZ is written as text only
// when that reads back to the same bytes (one trailing zero, no other zero,
// no line break); otherwise as hex(1). A name holding a line break cannot be
// written: kInvalidData. Import accepts a UTF-8 BOM, CRLF, blank lines and
// ";" comments; a hex line ending in a backslash continues on the next line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.h"

namespace kestrel::reg {

struct RegTextValue {
  std::string name;     // "" is the default value
  bool remove = false;  // "Name"=-
  std::uint32_t type = kNone;
  std::string data;
};

struct RegTextSection {
  Key root = nullptr;   // a predefined root
  std::string sub;      // the path below it, checked
  bool remove = false;  // [-KEY]
  std::vector<RegTextValue> values;
};

// Parses a whole file; false with "line N: what is wrong" in *error.
bool ParseRegText(std::string_view text, std::vector<RegTextSection>* sections, std::string* error);

// key and its subtree, read in one transaction.
Status ExportRegText(Key key, std::string* text);
Status ExportRegFile(Key key, const std::string& file);

// Parses all of text, then applies it in one transaction per hive. A syntax
// error imports nothing and gives kInvalidData with "line N: ..." in *error;
// other failures leave *error empty.
Status ImportRegText(std::string_view text, std::string* error);
Status ImportRegFile(const std::string& file, std::string* error);

}  // namespace kestrel::reg
