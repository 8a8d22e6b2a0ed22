/*
 * Turns a key's subtree into REGEDIT4 text. The whole tree is read in one transaction and the text
 * is then built from memory, one section per node. A value is written as a quoted string or dword
 * when that form reads back to the same bytes, and as hex otherwise. The caller's string is
 * assigned at the very end, so a failure leaves it unchanged.
 */
#include "registry/regtext.h"

#include <cstdio>

#include "registry/file_io.h"
#include "registry/key_object.h"
#include "registry/key_store.h"

namespace kestrel::reg {
namespace {

constexpr std::size_t kLineWidth = 80;
constexpr std::string_view kContinuation = "\\\n  ";

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Escapes just the two characters that the parser accepts after a backslash: a\b is written as
// "a\\b".
void AppendQuoted(std::string_view s, std::string* out) {
  out->push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

// The trailing zero must be there because the text form drops it and the parser adds it back; "ab"
// stored without one goes out as hex(1).
bool IsPlainString(const store::Value& v) {
  if (v.type != kSz || v.data.empty() || v.data.back() != '\0') return false;
  std::string_view text(v.data.data(), v.data.size() - 1);
  return text.find('\0') == std::string_view::npos && !HasLineBreak(text);
}

void AppendHex(const store::Value& v, std::size_t line_start, std::string* out) {
  char head[32];
  if (v.type == kBinary) {
    std::snprintf(head, sizeof head, "hex:");
  } else {
    std::snprintf(head, sizeof head, "hex(%x):", v.type);
  }
  out->append(head);
  // Counts from the start of the line, so the name takes up width too. At column 76 a further
  // "xx," and a backslash make 80 and fit; at 77 the line is continued.
  std::size_t column = out->size() - line_start;
  for (std::size_t i = 0; i < v.data.size(); ++i) {
    char piece[4];
    std::snprintf(piece, sizeof piece, i + 1 < v.data.size() ? "%02x," : "%02x",
                  static_cast<unsigned char>(v.data[i]));
    const std::size_t width = i + 1 < v.data.size() ? 3 : 2;
    // Keep room for the backslash that ends a continued line.
    if (column + width + 1 > kLineWidth) {
      out->append(kContinuation);
      column = 2;
    }
    out->append(piece);
    column += width;
  }
}

void AppendValue(const store::Value& v, std::string* out) {
  const std::size_t line_start = out->size();
  if (v.name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(v.name, out);
  }
  out->push_back('=');
  if (IsPlainString(v)) {
    AppendQuoted(std::string_view(v.data.data(), v.data.size() - 1), out);
  } else if (v.type == kDword && v.data.size() == 4) {
    // Bytes are stored low first: 0a 00 00 00 becomes dword:0000000a. A kDword of another length
    // takes the hex branch.
    const auto* b = reinterpret_cast<const unsigned char*>(v.data.data());
    char dword[16];
    std::snprintf(dword, sizeof dword, "dword:%08x",
                  static_cast<unsigned>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24));
    out->append(dword);
  } else {
    AppendHex(v, line_start, out);
  }
  out->push_back('\n');
}

}  // namespace

Status ExportRegText(Key key, std::string* text) {
  store::Tree tree;
  std::string base;
  Status s = WithKey(key, kQueryValue | kEnumerateSubKeys, false, [&](const KeyRow& row) {
    base = row.key.path;
    return store::ReadTree(row.db, row.key.id, &tree);
  });
  if (s != err::kSuccess) return s;
  std::vector<std::string> paths(tree.size());
  std::string out = "REGEDIT4\n";
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const store::TreeNode& node = tree[i];
    // The parent's path is already filled in, since parents come before their children in a Tree.
    paths[i] = i == 0 ? base : paths[node.parent] + "\\" + node.name;
    if (HasLineBreak(node.name)) return err::kInvalidData;
    out.append("\n[").append(paths[i]).append("]\n");
    for (const store::Value& v : node.values) {
      if (HasLineBreak(v.name)) return err::kInvalidData;
      AppendValue(v, &out);
    }
  }
  *text = std::move(out);
  return err::kSuccess;
}

Status ExportRegFile(Key key, const std::string& file) {
  std::string text;
  Status s = ExportRegText(key, &text);
  return s == err::kSuccess ? WriteWholeFile(file, text) : s;
}

}  // namespace kestrel::reg
