/*
 * Tests the logic of the password prompt without a window. A fake environment supplies the stored
 * digest and records what the prompt asks to be shown, while the tests call Edit, OnOk, OnCancel
 * and OnHelp as a dialog would. The prompt starts open; OK or Cancel settles it for good, whereas
 * Help leaves it open.
 */
#include "password/password_prompt.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrel::pw {
namespace {

// Stands in for the registry, the message box and the help viewer. Its fields are public so that a
// test can set the digest beforehand and read the records afterwards; it must outlive the prompt
// that uses it.
class FakeEnvironment final : public PromptEnvironment {
 public:
  std::optional<Md5Digest> StoredDigest() override { return stored; }
  void ShowIncorrect() override { ++incorrect_shown; }
  void OpenHelp(std::string_view file, std::uint32_t topic) override { help.push_back({std::string(file), topic}); }

  // Empty means that no password is stored, which must refuse whatever is typed.
  std::optional<Md5Digest> stored;
  int incorrect_shown = 0;
  std::vector<std::pair<std::string, std::uint32_t>> help;
};

using State = PasswordPrompt::State;

struct OkCase {
  const char* name;
  std::optional<std::string> stored_password;
  const char* typed;
  State state;
  int incorrect_shown;
};

TEST(PasswordPrompt, OkComparesTheDigestOnce) {
  // Has to outlive the table, since one case keeps a pointer to its characters.
  const std::string longest(kMaxPasswordChars, 'k');
  const OkCase cases[] = {
      {"right", "Geheim", "Geheim", State::kAllowed, 0},
      {"case matters", "Geheim", "geheim", State::kRefused, 1},
      {"wrong", "Geheim", "Geheim!", State::kRefused, 1},
      {"empty password, empty field", "", "", State::kAllowed, 0},
      {"empty password, something typed", "", "x", State::kRefused, 1},
      {"umlauts", "Schlüssel", "Schlüssel", State::kAllowed, 0},
      {"31 characters", longest, longest.c_str(), State::kAllowed, 0},
      {"nothing stored", std::nullopt, "", State::kRefused, 1},
      {"nothing stored, typed", std::nullopt, "anything", State::kRefused, 1},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    // Without a stored password the optional stays empty; an empty password is different and does
    // get a digest.
    if (c.stored_password) env.stored = Md5Of(*c.stored_password);
    PasswordPrompt prompt(env);
    prompt.Edit(c.typed);
    EXPECT_EQ(prompt.OnOk(), c.state) << c.name;
    EXPECT_EQ(env.incorrect_shown, c.incorrect_shown) << c.name;
    EXPECT_EQ(prompt.Result(), c.state == State::kAllowed ? 1 : 0) << c.name;
    // One attempt per prompt: a second OK neither asks nor tells again.
    prompt.Edit(c.stored_password.value_or(""));
    // In the "wrong" case the field now holds "Geheim", which would match if it were compared
    // again, yet the state stays kRefused and the count stays 1.
    EXPECT_EQ(prompt.OnOk(), c.state) << c.name;
    EXPECT_EQ(env.incorrect_shown, c.incorrect_shown) << c.name;
  }
}

TEST(PasswordPrompt, ZeroDigestMatchesNothing) {
  FakeEnvironment env;
  env.stored = Md5Digest{};  // what a short stored value is padded to
  PasswordPrompt prompt(env);
  EXPECT_EQ(prompt.OnOk(), State::kRefused);
}

TEST(PasswordPrompt, CancelRefusesWithoutAsking) {
  FakeEnvironment env;
  env.stored = Md5Of("Geheim");
  PasswordPrompt prompt(env);
  // The right text is in the field, so the refusal can come only from cancelling.
  prompt.Edit("Geheim");
  EXPECT_EQ(prompt.OnCancel(), State::kRefused);
  EXPECT_EQ(prompt.Result(), 0);
  EXPECT_EQ(env.incorrect_shown, 0);
  EXPECT_EQ(prompt.OnOk(), State::kRefused);  // over: the right text no longer counts
}

TEST(PasswordPrompt, HelpKeepsThePromptOpen) {
  FakeEnvironment env;
  env.stored = Md5Of("Geheim");
  PasswordPrompt prompt(env);
  prompt.Edit("Geh");
  EXPECT_EQ(prompt.OnHelp(), State::kOpen);
  EXPECT_EQ(prompt.OnHelp(), State::kOpen);
  using Topic = std::pair<std::string, std::uint32_t>;
  // Both requests are recorded, so the first Help did not end the prompt.
  EXPECT_EQ(env.help, (std::vector<Topic>{{"plx.hlp>REF", 1000}, {"plx.hlp>REF", 1000}}));
  EXPECT_EQ(prompt.text(), "Geh");
  prompt.Edit("Geheim");
  EXPECT_EQ(prompt.OnOk(), State::kAllowed);
}

// The limit counts characters of the UTF-8 text. Thirty c's and two euro signs are 32 characters;
// 31 are kept, which is 30 + 3 = 33 bytes, and the cut never splits a letter.
TEST(PasswordPrompt, FieldTakesAtMost31Characters) {
  const struct {
    std::string typed;
    std::string kept;
  } cases[] = {
      {std::string(31, 'a'), std::string(31, 'a')},
      {std::string(32, 'a'), std::string(31, 'a')},
      {std::string(50, 'b'), std::string(31, 'b')},
      // Characters, not bytes: 31 two-byte letters fit, the 32nd is cut whole.
      {[] { std::string s; for (int i = 0; i < 32; ++i) s += "ü"; return s; }(),
       [] { std::string s; for (int i = 0; i < 31; ++i) s += "ü"; return s; }()},
      {std::string(30, 'c') + "€€", std::string(30, 'c') + "€"},
      {"", ""},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    PasswordPrompt prompt(env);
    // Edit returns the text as kept, and text() must agree with it.
    EXPECT_EQ(prompt.Edit(c.typed), c.kept) << c.typed;
    EXPECT_EQ(prompt.text(), c.kept) << c.typed;
  }
}

}  // namespace
}  // namespace kestrel::pw
