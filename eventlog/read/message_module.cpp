/*
 * Maps a message file name to a shared library through a fixed table, loads the library and keeps
 * its handle and two lookup functions in one heap object. The caller owns that object until
 * FreeMessageModule, which also closes the library; the function pointers are usable only until
 * then.
 */
#include "read/message_module.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "base/installation_folder.h"
#include "read/read_errors.h"

namespace kestrel::eventlog {

struct MessageModule {
  void* library;
  const char* (*message)(std::uint32_t);
  const char* (*string)(std::uint32_t);
};

namespace {

struct LoaderName {
  const char* message_file;
  const char* library;
};

// Only message files named here are ever loaded.
constexpr std::array kLoaderNames = {
    LoaderName{"evtmsg.dll", "libevtmsg.so"},
};

}  // namespace

std::string_view MessageModuleFileName(std::string_view message_file) {
  for (const LoaderName& entry : kLoaderNames) {
    const std::string_view known = entry.message_file;
    // Sizes are compared first, since strncasecmp over the known length alone would also accept a
    // longer name that merely starts with it.
    if (known.size() == message_file.size() &&
        strncasecmp(known.data(), message_file.data(), known.size()) == 0) {
      return entry.library;
    }
  }
  return {};
}

err::Status LoadMessageModule(std::string_view message_file, MessageModule** out) {
  const std::string_view library = MessageModuleFileName(message_file);
  if (library.empty()) return kModuleNotFound;
  void* handle = base::OpenSuiteLibrary(std::string(library).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return kModuleNotFound;
  auto message = reinterpret_cast<const char* (*)(std::uint32_t)>(dlsym(handle, "EvtMsgMessageText"));
  auto string = reinterpret_cast<const char* (*)(std::uint32_t)>(dlsym(handle, "EvtMsgStringText"));
  // Both lookups are required. No object owns the library yet, so it must be closed here, and *out
  // stays untouched.
  if (!message || !string) {
    dlclose(handle);
    return kProcNotFound;
  }
  *out = new (std::nothrow) MessageModule{handle, message, string};
  if (!*out) {
    dlclose(handle);
    return err::kNotEnoughMemory;
  }
  return err::kSuccess;
}

void FreeMessageModule(MessageModule* module) {
  if (!module) return;
  dlclose(module->library);
  delete module;
}

const char* MessageModuleMessage(const MessageModule* module, std::uint32_t id) {
  // A null module gives null, the same answer as for an unknown id.
  return module ? module->message(id) : nullptr;
}

const char* MessageModuleString(const MessageModule* module, std::uint32_t id) {
  return module ? module->string(id) : nullptr;
}

}  // namespace kestrel::eventlog
