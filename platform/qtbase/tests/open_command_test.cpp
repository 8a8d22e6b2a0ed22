#include "qtbase/open_command.h"

#include <gtest/gtest.h>

namespace kestrel::qtbase {
namespace {

using Argv = std::vector<std::string>;

struct CommandCase {
  const char* command;
  const char* document;
  err::Status status;
  Argv argv;
};

TEST(BuildOpenArguments, GivesTheDocumentAsOneArgument) {
  const CommandCase cases[] = {
      {"xdg-open \"%1\"", "/usr/share/help/plx/1000.html", err::kSuccess,
       {"xdg-open", "/usr/share/help/plx/1000.html"}},
      // Shell syntax in the path stays text: there is no shell.
      {"xdg-open \"%1\"", "/h/a b; rm -rf ~ $(id) `id` 'q' \"d\".html", err::kSuccess,
       {"xdg-open", "/h/a b; rm -rf ~ $(id) `id` 'q' \"d\".html"}},
      {"xdg-open %1", "/h/a b.html", err::kSuccess, {"xdg-open", "/h/a b.html"}},
      {"\"/opt/my browser/run\"  --new-window\t\"%1\"", "/p.html", err::kSuccess,
       {"/opt/my browser/run", "--new-window", "/p.html"}},
      {"browser --url=%1 --again=\"%1\"", "/p.html", err::kSuccess,
       {"browser", "--url=/p.html", "--again=/p.html"}},
      // Without a mark the document comes last.
      {"browser --new-tab", "/p.html", err::kSuccess, {"browser", "--new-tab", "/p.html"}},
      // A mark inside the document is not replaced again, nor one in the program.
      {"run%1 \"%1\"", "/x%1.html", err::kSuccess, {"run%1", "/x%1.html"}},
      {"browser \"\" %1", "/p.html", err::kSuccess, {"browser", "", "/p.html"}},
      {"", "/p.html", err::kBadFormat, {}},
      {"  \t ", "/p.html", err::kBadFormat, {}},
      {"\"\" \"%1\"", "/p.html", err::kBadFormat, {}},
      {"xdg-open \"%1", "/p.html", err::kBadFormat, {}},
  };
  for (const auto& c : cases) {
    Argv argv = {"stale"};
    EXPECT_EQ(BuildOpenArguments(c.command, c.document, &argv), c.status) << c.command;
    EXPECT_EQ(argv, c.argv) << c.command;
  }
}

}  // namespace
}  // namespace kestrel::qtbase
