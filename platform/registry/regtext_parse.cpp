/*
 * Parses REGEDIT4 text into sections without touching a hive. Parser::Run takes lines from Lines
 * and passes them on by their first character; a section line appends a section, and value lines
 * add to the last one. Helpers return a problem text, empty on success, and the first problem ends
 * the parse. Run and Continued draw on the same Lines, so a hex value can use up several lines
 * while the line number keeps pace.
 */
#include "registry/regtext.h"

#include <cstdint>
#include <optional>

#include "registry/key_names.h"
#include "registry/key_path_text.h"

namespace kestrel::reg {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  // Blank input has to leave here, as the arithmetic below needs a real position.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to max_digits hex digits, the whole of s.
std::optional<std::uint32_t> ParseHexNumber(std::string_view s, std::size_t max_digits) {
  // The length cap keeps the shifts below from losing bits: eight digits fill 32 bits exactly.
  // "1f" gives 1, then 1 << 4 | 15 = 31.
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// The lines of the file, one at a time, with their numbers.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  // A final line break ends the last line; it does not start another.
  bool Next(std::string_view* line) {
    if (done_ || (rest_.empty() && number_ > 0)) return false;
    const std::size_t cut = rest_.find('\n');
    *line = rest_.substr(0, cut);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    done_ = cut == std::string_view::npos;
    if (!done_) rest_.remove_prefix(cut + 1);
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view rest_;
  bool done_ = false;
  int number_ = 0;
};

class Parser {
 public:
  Parser(std::string_view text, std::vector<RegTextSection>* sections) : lines_(text), sections_(sections) {}

  // Returns the error without its line prefix; empty on success.
  std::string Run() {
    std::string_view line;
    // The header must be the first line; a comment or blank line before it is an error.
    if (!lines_.Next(&line) || Trim(line) != kHeader) return "expected \"REGEDIT4\"";
    while (lines_.Next(&line)) {
      line = Trim(line);
      // Dropping empty lines here is what allows front() and back() to be used on the line
      // afterwards.
      if (line.empty() || line.front() == ';') continue;
      std::string problem = line.front() == '[' ? Section(line)
                            : (line.front() == '"' || line.front() == '@') ? ValueLine(line)
                                                                            : "unexpected text";
      if (!problem.empty()) return problem;
    }
    return {};
  }

  // The line read last, which for a continued hex value is its last continuation line, not the one
  // with the name.
  int line() const { return lines_.number(); }

 private:
  std::string Section(std::string_view line) {
    // Also rejects a lone "[", so the line has at least two characters when 2 is subtracted below.
    if (line.back() != ']') return "missing ']'";
    std::string_view inner = line.substr(1, line.size() - 2);
    RegTextSection section;
    if (!inner.empty() && inner.front() == '-') {
      section.remove = true;
      inner.remove_prefix(1);
    }
    std::string_view sub;
    if (!ParseKeyPathText(inner, &section.root, &sub)) return "unknown root key";
    std::vector<std::string_view> parts;
    // Checked now so that a bad path is reported with its line number, before any hive is changed.
    // The parts themselves are needed just for the root test below.
    if (SplitKeyPath(sub, &parts) != err::kSuccess) return "bad key path";
    if (section.remove && parts.empty()) return "a root key cannot be deleted";
    section.sub = sub;
    sections_->push_back(std::move(section));
    return {};
  }

  // A quoted string at the front of *s, unescaped into *out and removed from *s.
  static std::string Quoted(std::string_view* s, std::string* out) {
    // Starts at 1 because the caller has already seen the opening quote. For "a\"b"=1 the output
    // is a"b and *s is left as =1.
    for (std::size_t i = 1; i < s->size(); ++i) {
      const char c = (*s)[i];
      if (c == '"') {
        s->remove_prefix(i + 1);
        return {};
      }
      if (c == '\\') {
        // A backslash as the last character has nothing to escape, so the string counts as
        // unterminated.
        if (++i == s->size()) break;
        if ((*s)[i] != '\\' && (*s)[i] != '"') return "bad escape in string";
      }
      out->push_back((*s)[i]);
    }
    return "unterminated string";
  }

  // Joins the continuation lines of a hex value that ends in a backslash.
  std::string Continued(std::string_view first, std::string* joined) {
    std::string_view part = first;
    // The next line is taken whatever it holds: a blank one ends the value, and "01,02,\" followed
    // by it fails in HexBytes on the empty last item.
    while (!part.empty() && part.back() == '\\') {
      joined->append(part.substr(0, part.size() - 1));
      std::string_view next;
      if (!lines_.Next(&next)) return "continuation at end of file";
      part = Trim(next);
    }
    joined->append(part);
    return {};
  }

  static std::string HexBytes(std::string_view list, std::string* data) {
    // No bytes at all is valid: it is how the export writes empty data.
    if (Trim(list).empty()) return {};
    while (true) {
      const std::size_t cut = list.find(',');
      std::optional<std::uint32_t> byte = ParseHexNumber(Trim(list.substr(0, cut)), 2);
      if (!byte) return "bad hex byte";
      data->push_back(static_cast<char>(*byte));
      if (cut == std::string_view::npos) return {};
      list.remove_prefix(cut + 1);
    }
  }

  std::string Data(std::string_view s, RegTextValue* value) {
    if (s == "-") {
      value->remove = true;
      return {};
    }
    if (!s.empty() && s.front() == '"') {
      std::string problem = Quoted(&s, &value->data);
      if (!problem.empty()) return problem;
      if (!Trim(s).empty()) return "unexpected text after string";
      value->type = kSz;
      // Restores the zero that the text form leaves out.
      value->data.push_back('\0');
      return {};
    }
    if (s.starts_with("dword:")) {
      std::optional<std::uint32_t> v = ParseHexNumber(Trim(s.substr(6)), 8);
      if (!v) return "bad dword";
      value->type = kDword;
      // Low byte first, whatever the machine's own order: 0000000a becomes 0a 00 00 00.
      for (int shift = 0; shift < 32; shift += 8) value->data.push_back(static_cast<char>(*v >> shift & 0xff));
      return {};
    }
    if (s.starts_with("hex:")) {
      value->type = kBinary;
      s.remove_prefix(4);
    } else if (s.starts_with("hex(")) {
      // In "hex(2):25,00" close is 5, so the type is the one digit at 4 and removing 7 characters
      // leaves "25,00". Without "):" the type is empty and the return comes before close is used
      // again.
      const std::size_t close = s.find("):");
      std::optional<std::uint32_t> type =
          close == std::string_view::npos ? std::nullopt : ParseHexNumber(s.substr(4, close - 4), 8);
      if (!type) return "bad hex type";
      value->type = *type;
      s.remove_prefix(close + 2);
    } else {
      return "unknown value type";
    }
    std::string joined;
    std::string problem = Continued(s, &joined);
    if (problem.empty()) problem = HexBytes(joined, &value->data);
    return problem;
  }

  std::string ValueLine(std::string_view line) {
    if (sections_->empty()) return "value outside a key section";
    // A section marked for removal has its values ignored by the import, so they are refused here.
    if (sections_->back().remove) return "value in a deleted key";
    RegTextValue value;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else {
      std::string problem = Quoted(&line, &value.name);
      if (!problem.empty()) return problem;
      // The import writes through store::PutValue directly and does not pass through SetValue, so
      // the size limits on names and data are enforced in this method.
      if (value.name.size() > kMaxValueName) return "value name too long";
    }
    line = Trim(line);
    if (line.empty() || line.front() != '=') return "missing '='";
    std::string problem = Data(Trim(line.substr(1)), &value);
    if (!problem.empty()) return problem;
    if (value.data.size() > kMaxValueData) return "value too large";
    sections_->back().values.push_back(std::move(value));
    return {};
  }

  Lines lines_;
  std::vector<RegTextSection>* sections_;
};

}  // namespace

bool ParseRegText(std::string_view text, std::vector<RegTextSection>* sections, std::string* error) {
  // Removed before parsing, or the first line would not compare equal to the header.
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // Filled apart from *sections, which therefore keeps its old contents when parsing fails.
  std::vector<RegTextSection> parsed;
  Parser parser(text, &parsed);
  std::string problem = parser.Run();
  if (!problem.empty()) {
    *error = "line " + std::to_string(parser.line()) + ": " + problem;
    return false;
  }
  *sections = std::move(parsed);
  return true;
}

}  // namespace kestrel::reg
