/*
 * Splits a command into words first and puts the document in afterwards, so spaces and quotes in
 * the document cannot split an argument.
 */
#include "qtbase/open_command.h"

namespace kestrel::qtbase {
namespace {

constexpr std::string_view kDocumentMark = "%1";

// Replaces every mark in `word`; true when there was one.
bool SubstituteDocument(std::string& word, std::string_view document) {
  bool any = false;
  std::string result;
  for (std::size_t i = 0; i < word.size();) {
    if (word.compare(i, kDocumentMark.size(), kDocumentMark) == 0) {
      // Since it goes into result, not word, the document is not scanned for marks itself.
      result += document;
      i += kDocumentMark.size();
      any = true;
    } else {
      result += word[i++];
    }
  }
  word = std::move(result);
  return any;
}

}  // namespace

err::Status BuildOpenArguments(std::string_view command, std::string_view document, std::vector<std::string>* argv) {
  argv->clear();
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      // A quote starts a word even when nothing follows, so "" gives an empty argument.
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(std::move(word));
      // After the move the word's content is unspecified.
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quoted) return err::kBadFormat;
  if (in_word) words.push_back(std::move(word));
  if (words.empty() || words.front().empty()) return err::kBadFormat;

  bool placed = false;
  // The call stands before || so that later words are still substituted; word 0, the program, is
  // left alone.
  for (std::size_t i = 1; i < words.size(); ++i) placed = SubstituteDocument(words[i], document) || placed;
  if (!placed) words.emplace_back(document);
  *argv = std::move(words);
  return err::kSuccess;
}

}  // namespace kestrel::qtbase
