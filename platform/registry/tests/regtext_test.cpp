// REGEDIT4 export and import: the text form of each type, round trips of
// awkward data, the import-only forms, and syntax errors that import nothing.
#include <fstream>

#include "registry/key_path_text.h"
#include "registry/regtext.h"
#include "registry/tests/registry_fixture.h"

namespace kestrel::reg::test {
namespace {

// Checks registry text in both directions against exact strings, statuses and error lines. The
// round-trip tests build keys with the fixture's helpers, export them, delete them and import the
// text, so what is read back must come from the text. Two tables feed the parameterised tests: one
// pairs value data with its exported line, the other pairs a faulty body with the line number the
// error must name. Import clears error_ before each call, so a message checked afterwards belongs
// to that call.
std::string Dword(std::uint32_t v) {
  // Lowest byte first: 10 becomes the bytes 0a 00 00 00, which export writes as 0000000a.
  return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff), static_cast<char>(v >> 16 & 0xff),
                     static_cast<char>(v >> 24)};
}

class RegTextTest : public RegistryTest {
 protected:
  Status Import(std::string_view text) {
    error_.clear();
    return ImportRegText(text, &error_);
  }
  std::string error_;
};

struct TypeCase {
  const char* label;
  std::uint32_t type;
  std::string data;
  std::string line;  // how export writes it
};

class ValueForms : public RegTextTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ValueForms, ExportWritesTheLineAndImportReadsItBack) {
  const TypeCase& c = GetParam();
  {
    OwnedKey key = Make(LocalMachine(), "Forms");
    ASSERT_EQ(Set(key.get(), "v", c.type, c.data), err::kSuccess);
    std::string text;
    ASSERT_EQ(ExportRegText(key.get(), &text), err::kSuccess);
    EXPECT_EQ(text, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Forms]\n" + c.line + "\n");
    ASSERT_EQ(DeleteKey(LocalMachine(), "Forms"), err::kSuccess);
    ASSERT_EQ(Import(text), err::kSuccess) << error_;
  }
  // The handle from before the deletion ended with the block above, so the value is read through
  // the key that the import created.
  OwnedKey back = Open(LocalMachine(), "Forms", kRead);
  ReadResult r = Get(back.get(), "v");
  EXPECT_EQ(r.type, c.type);
  EXPECT_TRUE(r.data == c.data);
}

// A string is written in quotes only if it ends in its one zero and has no line break; otherwise
// it becomes hex(1) so that no byte is lost. In the same way a dword that is not four bytes long
// becomes hex(4). The number in brackets is the type in hex, so 0x12345 gives hex(12345). In the
// wrapped case the prefix takes 8 characters and 23 bytes take 69, which makes 78 with the
// backslash; a 24th byte would make 81, over the limit of 80. Data with inner zeros needs an
// explicit length, or the std::string would stop at the first one.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueForms,
    ::testing::Values(
        TypeCase{"string", kSz, Sz("plain text"), "\"v\"=\"plain text\""},
        TypeCase{"quotes_and_backslashes", kSz, Sz("C:\\dir\\ \"q\" \\\\"), "\"v\"=\"C:\\\\dir\\\\ \\\"q\\\" \\\\\\\\\""},
        TypeCase{"utf8_cyrillic", kSz, Sz("Блокировка рекламы ÄÖü"), "\"v\"=\"Блокировка рекламы ÄÖü\""},
        TypeCase{"empty_string", kSz, Sz(""), "\"v\"=\"\""},
        TypeCase{"string_without_zero", kSz, "abc", "\"v\"=hex(1):61,62,63"},
        TypeCase{"string_with_inner_zero", kSz, std::string("a\0b\0", 4), "\"v\"=hex(1):61,00,62,00"},
        TypeCase{"string_with_line_break", kSz, Sz("a\nb"), "\"v\"=hex(1):61,0a,62,00"},
        TypeCase{"dword", kDword, Dword(10), "\"v\"=dword:0000000a"},
        TypeCase{"dword_high_bit", kDword, Dword(0xdeadbeef), "\"v\"=dword:deadbeef"},
        TypeCase{"dword_wrong_size", kDword, "\x01\x02", "\"v\"=hex(4):01,02"},
        TypeCase{"binary", kBinary, std::string("\x00\x01\xfe\xff", 4), "\"v\"=hex:00,01,fe,ff"},
        TypeCase{"empty_binary", kBinary, "", "\"v\"=hex:"},
        TypeCase{"expand_sz", kExpandSz, Sz("%HOME%"), "\"v\"=hex(2):25,48,4f,4d,45,25,00"},
        TypeCase{"multi_sz", kMultiSz, std::string("a\0bc\0\0", 6), "\"v\"=hex(7):61,00,62,63,00,00"},
        TypeCase{"none", kNone, "", "\"v\"=hex(0):"},
        TypeCase{"other_type", 0x12345, "\x7f", "\"v\"=hex(12345):7f"},
        TypeCase{"long_binary_wraps", kBinary, std::string(30, '\x11'),
                 "\"v\"=hex:11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,\\\n"
                 "  11,11,11,11,11,11,11"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegTextTest, ExportWalksTheSubtreeInOrderAndWrapsEveryLongLine) {
  OwnedKey top = Make(CurrentUser(), "Software\\Top");
  ASSERT_EQ(Set(top.get(), nullptr, kSz, Sz("root default")), err::kSuccess);
  ASSERT_EQ(Set(top.get(), "Name \"with\" \\", kSz, Sz("x")), err::kSuccess);
  // Made before A, yet the expected text has A's section first, so the order of creation does not
  // decide the order of export.
  OwnedKey b = Make(top.get(), "b\\Inner");
  OwnedKey a = Make(top.get(), "A");
  ASSERT_EQ(Set(a.get(), "big", kBinary, std::string(200, '\xab')), err::kSuccess);
  std::string text;
  ASSERT_EQ(ExportRegText(top.get(), &text), err::kSuccess);
  const std::string head =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Top]\n@=\"root default\"\n\"Name \\\"with\\\" \\\\\"=\"x\"\n\n"
      "[HKEY_CURRENT_USER\\Software\\Top\\A]\n\"big\"=hex:ab,";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // b has no values of its own but still gets a section, placed before that of its child.
  const std::string tail = "\n\n[HKEY_CURRENT_USER\\Software\\Top\\b]\n\n[HKEY_CURRENT_USER\\Software\\Top\\b\\Inner]\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The length leaves out the newline but counts the backslash that ends a wrapped line.
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    start = end + 1;
  }
}

TEST_F(RegTextTest, WholeTreesRoundTripThroughAFile) {
  OwnedKey src = Make(LocalMachine(), "Software\\ZVN\\VEX");
  ASSERT_EQ(Set(src.get(), "Ключ \"в кавычках\"", kSz, Sz("значение\\с\\косыми")), err::kSuccess);
  ASSERT_EQ(Set(src.get(), "", kDword, Dword(1)), err::kSuccess);
  OwnedKey sub = Make(src.get(), "HTTPConfig\\Sites\\(Defaults)");
  ASSERT_EQ(Set(sub.get(), "Pattern", kMultiSz, std::string("*/ads/*\0*banner*\0\0", 19)), err::kSuccess);
  ASSERT_EQ(Set(sub.get(), "Big", kBinary, std::string(5000, '\x5a')), err::kSuccess);
  const std::string file = (root_.path() / "vex.reg").string();
  ASSERT_EQ(ExportRegFile(src.get(), file), err::kSuccess);
  std::string first;
  ASSERT_EQ(ExportRegText(src.get(), &first), err::kSuccess);

  // Removes the parents ZVN and Software as well. The file's first section is the VEX key, so the
  // import has to create the missing levels above it.
  ASSERT_EQ(DeleteTree(LocalMachine(), "Software"), err::kSuccess);
  std::string error;
  ASSERT_EQ(ImportRegFile(file, &error), err::kSuccess) << error;
  OwnedKey back = Open(LocalMachine(), "Software\\ZVN\\VEX", kRead);
  std::string second;
  ASSERT_EQ(ExportRegText(back.get(), &second), err::kSuccess);
  EXPECT_EQ(first, second);
  OwnedKey sites = Open(back.get(), "HTTPConfig\\Sites\\(Defaults)", kRead);
  EXPECT_EQ(Get(sites.get(), "Big").data, std::string(5000, '\x5a'));
}

TEST_F(RegTextTest, ImportAcceptsBomCrlfCommentsAndDeletions) {
  OwnedKey old = Make(LocalMachine(), "Old\\Child");
  OwnedKey keep = Make(CurrentUser(), "Keep");
  ASSERT_EQ(Set(keep.get(), "gone", kSz, Sz("x")), err::kSuccess);
  ASSERT_EQ(Set(keep.get(), "stays", kSz, Sz("y")), err::kSuccess);
  // Old has a child, so its section deletion must take a whole subtree. NeverWas and "never" do
  // not exist, and deleting them must not fail the import. The Wrapped line has leading spaces,
  // spaces around the equals sign and a continuation, and dword:ff has fewer than eight digits.
  const std::string text =
      "\xEF\xBB\xBFREGEDIT4\r\n"
      "\r\n"
      "; a comment\r\n"
      "[-HKEY_LOCAL_MACHINE\\Old]\r\n"
      "[-HKLM\\NeverWas]\r\n"
      "[hkcu\\Keep]\r\n"
      "\"gone\"=-\r\n"
      "\"never\"=-\r\n"
      "  \"Wrapped\" = hex:01,02,\\\r\n"
      "    03,04\r\n"
      "@=dword:ff\r\n"
      "[HKEY_USERS\\.Default\\Software]\r\n"
      "\"u\"=\"\"\r\n";
  ASSERT_EQ(Import(text), err::kSuccess) << error_;
  // Only the status matters here; the returned handle is dropped at once.
  Open(LocalMachine(), "Old", kRead, err::kFileNotFound);
  // Read through the handle opened before the import, which must see the changes. The default
  // value is listed under an empty name.
  EXPECT_EQ(ValueNames(keep.get()), (std::vector<std::string>{"stays", "Wrapped", ""}));
  EXPECT_EQ(Get(keep.get(), "Wrapped").data, "\x01\x02\x03\x04");
  EXPECT_EQ(Get(keep.get(), "").data, Dword(0xff));
  OwnedKey user = Open(Users(), ".Default\\Software", kRead);
  EXPECT_EQ(Get(user.get(), "u").data, Sz(""));
}

struct BadCase {
  const char* label;
  std::string body;  // after the header line and a section on line 3
  int line;
};

class SyntaxErrors : public RegTextTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(SyntaxErrors, NameTheLineAndImportNothing) {
  const BadCase& c = GetParam();
  // The good sections and the value come before the fault, so an import that kept each line as it
  // read it would leave Imported behind and fail the checks below.
  const std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Imported]\n\"first\"=\"applied?\"\n"
                           "[HKEY_CURRENT_USER\\AlsoImported]\n" + c.body;
  EXPECT_EQ(Import(text), err::kInvalidData);
  EXPECT_TRUE(error_.starts_with("line " + std::to_string(c.line) + ": ")) << error_;
  Open(LocalMachine(), "Imported", kRead, err::kFileNotFound);
  Open(CurrentUser(), "AlsoImported", kRead, err::kFileNotFound);
}

// Several cases sit just past a limit: nine dword digits, three digits in one hex byte, a key name
// one character over kMaxKeyName. In bad_escape the text holds a backslash and the letter n, not a
// line break. A continuation with nothing after it is blamed on the line with the backslash, but a
// bad byte on a continued line is blamed on that second line.
INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    ::testing::Values(BadCase{"unterminated_string", "\"a\"=\"open\n", 6},
                      BadCase{"bad_escape", "\"a\"=\"\\n\"\n", 6},
                      BadCase{"missing_equals", "\n\n\"a\" \"b\"\n", 8},
                      BadCase{"unknown_type", "\"a\"=qword:1\n", 6},
                      BadCase{"dword_too_long", "\"a\"=dword:123456789\n", 6},
                      BadCase{"dword_not_hex", "\"a\"=dword:12g4\n", 6},
                      BadCase{"bad_hex_byte", "\"a\"=hex:01,xz\n", 6},
                      BadCase{"hex_byte_too_wide", "\"a\"=hex:123\n", 6},
                      BadCase{"bad_hex_type", "\"a\"=hex(z):01\n", 6},
                      BadCase{"continuation_at_end", "\"a\"=hex:01,\\\n", 6},
                      BadCase{"bad_continued_byte", "\"a\"=hex:01,\\\n  0x\n", 7},
                      BadCase{"text_after_string", "\"a\"=\"b\" c\n", 6},
                      BadCase{"unknown_root", "[HKEY_NOWHERE\\X]\n", 6},
                      BadCase{"bad_key_path", "[HKLM\\A\\\\B]\n", 6},
                      BadCase{"unclosed_section", "[HKLM\\A\n", 6},
                      BadCase{"delete_a_root", "[-HKEY_CURRENT_USER]\n", 6},
                      BadCase{"value_in_deleted_key", "[-HKLM\\Gone]\n\"a\"=\"b\"\n", 7},
                      BadCase{"stray_text", "garbage\n", 6},
                      BadCase{"key_name_too_long", "[HKLM\\" + std::string(kMaxKeyName + 1, 'k') + "]\n", 6}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegTextTest, FileMustStartWithTheHeader) {
  for (const char* text : {"", "REGEDIT5\n[HKLM\\A]\n", "\n\nREGEDIT4\n", "[HKLM\\A]\n"}) {
    EXPECT_EQ(Import(text), err::kInvalidData) << text;
    EXPECT_EQ(error_, "line 1: expected \"REGEDIT4\"");
  }
  EXPECT_EQ(Import("REGEDIT4\n\"v\"=\"x\"\n"), err::kInvalidData);
  EXPECT_EQ(error_, "line 2: value outside a key section");
}

TEST_F(RegTextTest, ExportRefusesNamesThatTheFormatCannotHold) {
  OwnedKey key = Make(LocalMachine(), "Lines");
  // Set accepts a line break in a name. String data with one can be exported as hex, but a name
  // has no such form, so the export fails.
  ASSERT_EQ(Set(key.get(), "two\nlines", kSz, Sz("x")), err::kSuccess);
  // Shows that a failed export leaves the caller's string as it was.
  std::string text = "unchanged";
  EXPECT_EQ(ExportRegText(key.get(), &text), err::kInvalidData);
  EXPECT_EQ(text, "unchanged");
}

TEST_F(RegTextTest, MissingFilesAndKeys) {
  std::string error;
  EXPECT_EQ(ImportRegFile((root_.path() / "absent.reg").string(), &error), err::kFileNotFound);
  EXPECT_EQ(ExportRegFile(LocalMachine(), (root_.path() / "no-dir" / "x.reg").string()), err::kFileNotFound);
}

struct PathTextCase {
  const char* text;
  Key root;
  const char* sub;
};

TEST(KeyPathText, RootNamesShortAndLongInAnyCase) {
  // Parsing takes off the root name and one backslash and passes on the rest as it stands: a
  // trailing backslash stays in "x\", and a doubled one leaves "\bad".
  const PathTextCase cases[] = {
      {"HKLM", LocalMachine(), ""},
      {"HKEY_LOCAL_MACHINE\\Software\\ZVN", LocalMachine(), "Software\\ZVN"},
      {"hklm\\a", LocalMachine(), "a"},
      {"HKCU\\", CurrentUser(), ""},
      {"HKEY_CURRENT_USER\\x\\", CurrentUser(), "x\\"},
      {"HKU\\.Default", Users(), ".Default"},
      {"HKEY_USERS", Users(), ""},
      {"HKCR\\.html", ClassesRoot(), ".html"},
      {"Hkey_Classes_Root\\\\bad", ClassesRoot(), "\\bad"},
  };
  for (const PathTextCase& c : cases) {
    Key root = nullptr;
    // A value no case expects, so the cases with an empty sub prove that the parser sets it.
    std::string_view sub = "unset";
    ASSERT_TRUE(ParseKeyPathText(c.text, &root, &sub)) << c.text;
    EXPECT_EQ(root, c.root) << c.text;
    EXPECT_EQ(sub, c.sub) << c.text;
  }
  // A root name must match in full and be followed by a backslash or the end of the text, so both
  // HKLMX and HKEY_LOCAL fail.
  for (const char* bad : {"", "HKLMX", "HKEY_LOCAL", "Software\\ZVN", "\\HKLM", "HKEY_CURRENT_CONFIG"}) {
    Key root = nullptr;
    std::string_view sub;
    EXPECT_FALSE(ParseKeyPathText(bad, &root, &sub)) << bad;
  }
}

}  // namespace
}  // namespace kestrel::reg::test
