// Rules for key paths and value names.
//
// A subkey path is split on backslashes. "" names the key itself. A leading
// backslash and an empty component ("A\\B") are kBadPathname; one trailing
// backslash is ignored ("A\B\" is "A\B"). A component longer than kMaxKeyName
// bytes, or a value name longer than kMaxValueName, is kInvalidParameter.
#pragma once
#include <string_view>
#include <vector>

#include "registry/registry.h"

namespace kestrel::reg {

Status SplitKeyPath(std::string_view sub, std::vector<std::string_view>* parts);

// name may be null (the default value).
Status CheckValueName(const char* name);

}  // namespace kestrel::reg
