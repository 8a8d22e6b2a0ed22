/*
 * Decides the prompt's answer from the typed text and the stored digest. The state leaves kOpen
 * once; later calls return it unchanged.
 */
#include "password/password_prompt.h"

namespace kestrel::pw {
namespace {

bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

const std::string& PasswordPrompt::Edit(std::string_view text) {
  std::size_t chars = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    // Stops at the first byte of character 32, so 31 two-byte characters keep all 62 bytes.
    if (StartsCharacter(text[end]) && ++chars > kMaxPasswordChars) break;
  }
  text_.assign(text.substr(0, end));
  return text_;
}

PasswordPrompt::State PasswordPrompt::OnOk() {
  if (state_ != State::kOpen) return state_;
  const std::optional<Md5Digest> stored = environment_.StoredDigest();
  // Without a stored digest, any text is refused.
  if (stored && *stored == Md5Of(text_)) {
    state_ = State::kAllowed;
  } else {
    environment_.ShowIncorrect();
    state_ = State::kRefused;
  }
  return state_;
}

PasswordPrompt::State PasswordPrompt::OnCancel() {
  if (state_ == State::kOpen) state_ = State::kRefused;
  return state_;
}

PasswordPrompt::State PasswordPrompt::OnHelp() {
  if (state_ == State::kOpen) environment_.OpenHelp(kHelpFile, kHelpTopic);
  return state_;
}

}  // namespace kestrel::pw
