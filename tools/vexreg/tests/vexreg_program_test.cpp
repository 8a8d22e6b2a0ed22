// Runs the built vexreg against a fresh root and checks its output, its
// one-line errors and its exit codes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "registry/registry.h"
#include "testsupport/temp_root.h"

namespace kestrel::vexreg {
namespace {

// exit_code stays -1 when the program could not be started or was ended by a signal, so it matches
// none of the codes expected below.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A file that can't be opened gives an empty string, not an error.
std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every test gets its own fixture object and with it its own root_. Within a test the runs share
// that root, so what one process stores the next one reads.
class VexregProgram : public ::testing::Test {
 protected:
  // Closes the hives that the test process itself opened through the library. TearDown runs before
  // root_ is destroyed, so the folder is still in place.
  void TearDown() override { reg::CloseAllHives(); }

  // Starts the program as a child process and waits for it. Output goes to files rather than
  // pipes, so the child can't block on a full pipe while the parent waits.
  Outcome Run(std::vector<std::string> args) {
    const std::filesystem::path out_file = root_.path() / "stdout";
    const std::filesystem::path err_file = root_.path() / "stderr";
    const std::string program = (kestrel::test::BinDir() / "vexreg").string();
    // By convention argv[0] is the program itself; args is a copy, so the caller's list is not
    // changed.
    args.insert(args.begin(), program);
    pid_t pid = ::fork();
    if (pid == 0) {
      int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // O_TRUNC clears the output of the previous run, as both files are reused.
      int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // The pointers refer to the strings in args, which stay alive until execv replaces the
      // process. execv needs the closing null pointer.
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    Outcome o;
    int status = 0;
    // An exit code of 127 comes from the _exit in the child, reached only if execv failed.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    o.out = Slurp(out_file);
    o.err = Slurp(err_file);
    return o;
  }

  // Also requires an empty stderr, but ignores stdout.
  void ExpectOk(const std::vector<std::string>& args) {
    Outcome o = Run(args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.err, "");
  }

  std::string File(const char* name) const { return (root_.path() / name).string(); }

  kestrel::test::TempRoot root_;
};

TEST_F(VexregProgram, SetThenQueryShowsEveryTypeThenTheSubkeys) {
  ExpectOk({"set", "HKLM\\Software\\Test", "@", "REG_SZ", "default text"});
  ExpectOk({"set", "HKLM\\Software\\Test", "Path", "REG_EXPAND_SZ", "%HOME%\\bin"});
  ExpectOk({"set", "HKLM\\Software\\Test", "Count", "REG_DWORD", "42"});
  // Mixed separators on input; the query below shows the same bytes as "deadbeef".
  ExpectOk({"set", "HKLM\\Software\\Test", "Blob", "REG_BINARY", "de,ad be ef"});
  ExpectOk({"set", "HKLM\\Software\\Test", "List", "REG_MULTI_SZ", "один\\0two"});
  // Created before ASub, yet listed after it below, so subkeys are not shown in order of creation.
  ExpectOk({"set", "HKLM\\Software\\Test\\zSub", "x", "REG_SZ", ""});
  ExpectOk({"set", "HKLM\\Software\\Test\\ASub", "x", "REG_SZ", ""});
  ExpectOk({"set", "HKLM\\Software\\Test", "count", "REG_DWORD", "0xffffffff"});  // same value, same place

  // The long root name and lower-case path must lead to the same key as "HKLM\Software\Test".
  Outcome all = Run({"query", "HKEY_LOCAL_MACHINE\\software\\test"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out,
            "@\tREG_SZ\tdefault text\n"
            "Path\tREG_EXPAND_SZ\t%HOME%\\bin\n"
            "Count\tREG_DWORD\t0xffffffff\n"
            "Blob\tREG_BINARY\tdeadbeef\n"
            "List\tREG_MULTI_SZ\tодин\\0two\n"
            "ASub\\\n"
            "zSub\\\n");
  Outcome one = Run({"query", "HKLM\\Software\\Test", "Blob"});
  EXPECT_EQ(one.out, "Blob\tREG_BINARY\tdeadbeef\n");

  // What the program stored is what the library reads.
  reg::Key key = nullptr;
  // ASSERT, because the reads below need an open key.
  ASSERT_EQ(reg::OpenKey(reg::LocalMachine(), "Software\\Test", reg::kRead, &key), err::kSuccess);
  char data[32];
  std::uint32_t size = sizeof data;
  std::uint32_t type = 0;
  ASSERT_EQ(reg::QueryValue(key, "List", &type, data, &size), err::kSuccess);
  EXPECT_EQ(type, reg::kMultiSz);
  // The length is given because the text holds zero bytes. It is 14: four Cyrillic letters of two
  // bytes each, a zero, "two" and two closing zeros.
  EXPECT_EQ(std::string(data, size), std::string("один\0two\0\0", 14));
  reg::CloseKey(key);
}

TEST_F(VexregProgram, DeleteRemovesAValueOrAWholeSubtree) {
  // One set makes the keys Tree, A and B on the way.
  ExpectOk({"set", "HKCU\\Tree\\A\\B", "v", "REG_DWORD", "1"});
  ExpectOk({"set", "HKCU\\Tree", "keep", "REG_SZ", "k"});
  ExpectOk({"set", "HKCU\\Tree", "drop", "REG_SZ", "d"});
  ExpectOk({"delete", "HKCU\\Tree", "drop"});
  // A still has the subkey B, so this checks that delete takes everything below the key.
  ExpectOk({"delete", "HKCU\\Tree\\A"});
  // Neither "drop" nor "A\" is left, while the value not named in a delete survives.
  EXPECT_EQ(Run({"query", "HKCU\\Tree"}).out, "keep\tREG_SZ\tk\n");
  ExpectOk({"delete", "HKCU\\Tree"});
  Outcome gone = Run({"query", "HKCU\\Tree"});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.err, "vexreg: HKCU\\Tree: not found (error 2)\n");
}

TEST_F(VexregProgram, ExportThenImportRestoresTheTree) {
  // Quotes, a backslash and Cyrillic text in one value test the escaping in the exported file.
  ExpectOk({"set", "HKLM\\Software\\ZVN\\VEX", "Quote", "REG_SZ", "say \"hi\" \\ там"});
  ExpectOk({"set", "HKLM\\Software\\ZVN\\VEX\\Filters", "FilterAds", "REG_BINARY", "01"});
  // This output names the Filters subkey but not its values, which is why FilterAds is queried
  // separately at the end.
  const std::string before = Run({"query", "HKLM\\Software\\ZVN\\VEX"}).out;
  ExpectOk({"export", "HKLM\\Software\\ZVN", File("zvn.reg")});
  // The file spells the root out in full although the command said HKLM.
  EXPECT_TRUE(Slurp(File("zvn.reg")).starts_with("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\ZVN]\n"));
  // With the tree gone, whatever the later queries find must have come from the import.
  ExpectOk({"delete", "HKLM\\Software\\ZVN"});
  ExpectOk({"import", File("zvn.reg")});
  EXPECT_EQ(Run({"query", "HKLM\\Software\\ZVN\\VEX"}).out, before);
  EXPECT_EQ(Run({"query", "HKLM\\Software\\ZVN\\VEX\\Filters", "FilterAds"}).out, "FilterAds\tREG_BINARY\t01\n");
}

TEST_F(VexregProgram, FailuresAreOneLineAndExitOne) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program reads it. The bad dword stands on its fourth line, the number the expected message
  // gives.
  std::ofstream(File("bad.reg")) << "REGEDIT4\n\n[HKLM\\Half]\n\"a\"=dword:xyz\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The message for HKCR\.html names the value, so the key itself must exist in a fresh root;
  // otherwise the failure would name only the key.
  const Case cases[] = {
      {{"query", "HKLM\\Nope"}, "vexreg: HKLM\\Nope: not found (error 2)\n"},
      {{"query", "HKCR\\.html", "Nope"}, "vexreg: HKCR\\.html value \"Nope\": not found (error 2)\n"},
      {{"delete", "HKLM"}, "vexreg: HKLM: access denied (error 5)\n"},
      {{"delete", "HKLM\\Nope", "v"}, "vexreg: HKLM\\Nope: not found (error 2)\n"},
      {{"query", "HKLM\\\\Bad"}, "vexreg: HKLM\\\\Bad: bad key path (error 161)\n"},
      {{"import", File("bad.reg")}, "vexreg: " + File("bad.reg") + ": line 4: bad dword\n"},
      {{"import", File("absent.reg")}, "vexreg: " + File("absent.reg") + ": not found (error 2)\n"},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args);
    EXPECT_EQ(o.exit_code, 1) << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(Run({"query", "HKLM\\Half"}).exit_code, 1);  // the bad import made nothing
}

TEST_F(VexregProgram, UsageErrorsExitTwoWithTheUsage) {
  // "-5" follows the verb and so fails as data, whereas "--bogus" fails as an option.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"query"}, {"set", "HKLM\\A", "v", "REG_DWORD", "-5"}, {"query", "NOTAROOT\\x"}, {"--bogus"}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.exit_code, 2) << testing::PrintToString(args);
    EXPECT_TRUE(o.err.starts_with("vexreg: ")) << o.err;
    EXPECT_NE(o.err.find("usage: vexreg"), std::string::npos) << o.err;
  }
  // Help that was asked for is a success and goes to stdout, unlike the usage after an error.
  Outcome help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: vexreg"));
}

TEST_F(VexregProgram, RootOptionWinsOverTheEnvironment) {
  // A folder inside this test's root, but used as a separate root with hives of its own.
  const std::string other = File("other-root");
  ExpectOk({"--root", other, "set", "HKLM\\Where", "v", "REG_SZ", "other"});
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(other) / "registry" / "HKLM.db"));
  EXPECT_EQ(Run({"query", "HKLM\\Where"}).exit_code, 1);  // $KESTREL_ROOT is this case's root
  EXPECT_EQ(Run({"--root", other, "query", "HKLM\\Where", "v"}).out, "v\tREG_SZ\tother\n");
}

}  // namespace
}  // namespace kestrel::vexreg
