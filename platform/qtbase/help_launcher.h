// Help and web pages in the desktop's browser. A help file of the system
// ("plx.hlp", or "plx.hlp>REF" with the window name that the original help
// viewer took) is a folder of HTML pages, one per topic:
//
//   <help dir>/plx/<topic>.html    one topic
//   <help dir>/plx/index.html      the contents
//
// The browser is what the ".html" association of HKEY_CLASSES_ROOT names
// (".html" -> its file type -> "<type>\shell\open\command"). The command is
// split into an argument vector and the program started directly: no shell
// ever sees the page's path.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/win32_errors.h"

namespace kestrel::qtbase {

// $KESTREL_HELP_DIR when set; else share/kestrel/help beside the program when
// it exists (the build tree); else the help folder of the installation.
std::filesystem::path HelpDir();

// The page of `topic` in `help_file`. kInvalidName when the file's name (up
// to ">") is not a plain name ending in ".hlp".
err::Status HelpTopicPage(std::string_view help_file, std::uint32_t topic, std::filesystem::path* page);
err::Status HelpContentsPage(std::string_view help_file, std::filesystem::path* page);

// The open command of the ".html" association. kFileNotFound when a key or
// value on the way is missing, kBadFileType when one is not REG_SZ.
err::Status HtmlOpenCommand(std::string* command);

// Starts the browser for `document` and returns without waiting for it.
// kFileNotFound when the association is missing or its program cannot be
// started; the errors of BuildOpenArguments for a malformed command.
err::Status OpenInBrowser(std::string_view document);

// OpenInBrowser for an existing help page; kFileNotFound (nothing started)
// when the page is not there.
err::Status OpenHelpTopic(std::string_view help_file, std::uint32_t topic);
err::Status OpenHelpContents(std::string_view help_file);

}  // namespace kestrel::qtbase
