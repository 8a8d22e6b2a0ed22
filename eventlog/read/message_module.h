// A log's message file (its EventMessageFile, such as "evtmsg.dll"), loaded as
// a library by the name the loader table gives it, and its two lookups.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/win32_errors.h"

namespace kestrel::eventlog {

struct MessageModule;

// The library file that stands for a message file name (compared without
// regard to case); empty for a name the table does not know.
std::string_view MessageModuleFileName(std::string_view message_file);

// Loads the message file: first by its library name through the dynamic
// loader's search, then from the lib folder beside the program's bin folder.
// kModuleNotFound for a name the table does not know or a library that cannot
// be loaded, kProcNotFound for one that lacks the lookups.
err::Status LoadMessageModule(std::string_view message_file, MessageModule** out);

// Unloads it; null is ignored.
void FreeMessageModule(MessageModule* module);

// The message text (inserts unfilled, final line break kept), or null.
const char* MessageModuleMessage(const MessageModule* module, std::uint32_t id);

// The string with that id, or null when the string table has none.
const char* MessageModuleString(const MessageModule* module, std::uint32_t id);

}  // namespace kestrel::eventlog
