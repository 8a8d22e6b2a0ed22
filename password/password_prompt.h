// What the password prompt does, without its widgets: the field's limit,
// and the answers of "OK", "Abbrechen" (or closing) and "Hilfe". There is
// exactly one attempt: after "OK" the prompt is over, right or wrong.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "password/md5.h"

namespace kestrel::pw {

// Longest password, in characters.
inline constexpr std::size_t kMaxPasswordChars = 31;

// Where the help of the prompt's "Hilfe" button is.
inline constexpr std::string_view kHelpFile = "plx.hlp>REF";
inline constexpr std::uint32_t kHelpTopic = 1000;

inline constexpr std::string_view kIncorrectText = "Password incorrect.";

// What the prompt needs of the system; tests stand in for it.
class PromptEnvironment {
 public:
  virtual ~PromptEnvironment() = default;
  // The digest that the typed password must match; none when none is stored.
  virtual std::optional<Md5Digest> StoredDigest() = 0;
  // Tells the user that the password was wrong (kIncorrectText).
  virtual void ShowIncorrect() = 0;
  // Opens the help topic.
  virtual void OpenHelp(std::string_view help_file, std::uint32_t topic) = 0;
};

class PasswordPrompt final {
 public:
  enum class State { kOpen, kAllowed, kRefused };

  explicit PasswordPrompt(PromptEnvironment& environment) : environment_(environment) {}
  PasswordPrompt(const PasswordPrompt&) = delete;
  PasswordPrompt& operator=(const PasswordPrompt&) = delete;

  // The field's new text, as far as it fits: at most kMaxPasswordChars
  // characters, cut between UTF-8 sequences. Returns what the field holds.
  const std::string& Edit(std::string_view text);
  const std::string& text() const { return text_; }

  // "OK": allowed when the digest of the text is the stored one; otherwise
  // the user is told once and the prompt is refused.
  State OnOk();
  // "Abbrechen" or closing the prompt.
  State OnCancel();
  // "Hilfe": opens the help; the prompt stays open.
  State OnHelp();

  State state() const { return state_; }
  // The prompt's answer: 1 allowed, 0 otherwise.
  int Result() const { return state_ == State::kAllowed ? 1 : 0; }

 private:
  PromptEnvironment& environment_;
  std::string text_;
  State state_ = State::kOpen;
};

}  // namespace kestrel::pw
