/*
 * Turns a help file name and a topic into the path of an HTML page and hands it to the program
 * registered for HTML. OpenHelpTopic and OpenHelpContents build the path through HelpFolder and
 * HelpDir, then OpenPage checks the file and calls OpenInBrowser. That reads the command through
 * two registry lookups, has BuildOpenArguments split it, and starts the program detached. The
 * first step that fails ends the chain with its status.
 */
#include "qtbase/help_launcher.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/installation_folder.h"
#include "qtbase/open_command.h"
#include "registry/registry.h"

namespace kestrel::qtbase {
namespace {

constexpr std::string_view kHelpSuffix = ".hlp";

// The folder of the help file's pages: "plx.hlp>REF" -> <help dir>/plx.
err::Status HelpFolder(std::string_view help_file, std::filesystem::path* folder) {
  const std::string_view name = help_file.substr(0, help_file.find('>'));
  // A bare ".hlp" is refused as well, since its stem would be empty.
  if (name.size() <= kHelpSuffix.size() || !name.ends_with(kHelpSuffix)) return err::kInvalidName;
  const std::string_view stem = name.substr(0, name.size() - kHelpSuffix.size());
  // The stem must be a single folder name: a leading dot would admit "..", a separator would lead
  // to another folder, and a NUL would cut the path short in system calls.
  if (stem.starts_with('.') || stem.find_first_of("/\\") != std::string_view::npos ||
      stem.find('\0') != std::string_view::npos) {
    return err::kInvalidName;
  }
  *folder = HelpDir() / std::string(stem);
  return err::kSuccess;
}

// The default value of HKCR\sub as text.
err::Status ReadClassText(std::string_view sub, std::string* text) {
  reg::Key key = nullptr;
  err::Status s = reg::OpenKey(reg::ClassesRoot(), sub, reg::kQueryValue, &key);
  if (s != err::kSuccess) return s;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // The first query, without a buffer, gives the type and the size to allocate.
  s = reg::QueryValue(key, nullptr, &type, nullptr, &size);
  std::string data(size, '\0');
  if (s == err::kSuccess && type != reg::kSz) s = err::kBadFileType;
  if (s == err::kSuccess) s = reg::QueryValue(key, nullptr, &type, data.data(), &size);
  reg::CloseKey(key);
  if (s != err::kSuccess) return s;
  // The second query may change size; min keeps the resize from growing the text beyond what was
  // allocated.
  data.resize(std::min<std::size_t>(size, data.size()));
  while (!data.empty() && data.back() == '\0') data.pop_back();
  *text = std::move(data);
  return err::kSuccess;
}

err::Status OpenPage(const std::filesystem::path& page) {
  std::error_code ec;
  // The error_code overload reports a failed check as false instead of throwing, so such a path
  // counts as not found.
  if (!std::filesystem::is_regular_file(page, ec)) return err::kFileNotFound;
  return OpenInBrowser(page.string());
}

}  // namespace

std::filesystem::path HelpDir() {
  const char* dir = std::getenv("KESTREL_HELP_DIR");
  // An empty variable counts as unset.
  if (dir && *dir) return dir;
  // The build tree, and an installation moved to another prefix, keep the
  // pages beside the programs.
  const std::filesystem::path beside = base::InstallationFolder("share/kestrel/help");
  std::error_code ec;
  if (!beside.empty() && std::filesystem::is_directory(beside, ec)) return beside;
  return KESTREL_INSTALLED_HELP_DIR;
}

err::Status HelpTopicPage(std::string_view help_file, std::uint32_t topic, std::filesystem::path* page) {
  std::filesystem::path folder;
  err::Status s = HelpFolder(help_file, &folder);
  if (s == err::kSuccess) *page = folder / (std::to_string(topic) + ".html");
  return s;
}

err::Status HelpContentsPage(std::string_view help_file, std::filesystem::path* page) {
  std::filesystem::path folder;
  err::Status s = HelpFolder(help_file, &folder);
  if (s == err::kSuccess) *page = folder / "index.html";
  return s;
}

err::Status HtmlOpenCommand(std::string* command) {
  std::string file_type;
  err::Status s = ReadClassText(".html", &file_type);
  if (s != err::kSuccess) return s;
  // An empty type would make the next key "\shell\open\command".
  if (file_type.empty()) return err::kFileNotFound;
  return ReadClassText(file_type + "\\shell\\open\\command", command);
}

err::Status OpenInBrowser(std::string_view document) {
  std::string command;
  err::Status s = HtmlOpenCommand(&command);
  if (s != err::kSuccess) return s;
  std::vector<std::string> argv;
  s = BuildOpenArguments(command, document, &argv);
  if (s != err::kSuccess) return s;
  QStringList args;
  // argv[0] is the program, which BuildOpenArguments has put there on success, so the arguments
  // start at 1.
  for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  return QProcess::startDetached(QString::fromStdString(argv[0]), args) ? err::kSuccess : err::kFileNotFound;
}

err::Status OpenHelpTopic(std::string_view help_file, std::uint32_t topic) {
  std::filesystem::path page;
  err::Status s = HelpTopicPage(help_file, topic, &page);
  return s == err::kSuccess ? OpenPage(page) : s;
}

err::Status OpenHelpContents(std::string_view help_file) {
  std::filesystem::path page;
  err::Status s = HelpContentsPage(help_file, &page);
  return s == err::kSuccess ? OpenPage(page) : s;
}

}  // namespace kestrel::qtbase
