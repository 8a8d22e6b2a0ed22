// The exports of libvexpw.
#include <cstring>

#include "password/password_dialog.h"
#include "password/password_store.h"
#include "password/vexpw.h"
#include "qtbase/gui_thread.h"
#include "qtbase/help_launcher.h"
#include "qtbase/message_box.h"

#define VEXPW_EXPORT __attribute__((visibility("default")))

namespace kestrel::pw {
namespace {

// Shown in a masked field in place of the password, so that it reads as set.
constexpr char kPlaceholder[] = "564540948990";

class SystemEnvironment final : public PromptEnvironment {
 public:
  std::optional<Md5Digest> StoredDigest() override { return ReadStoredDigest(); }
  void ShowIncorrect() override {
    qtbase::ShowMessageBox(nullptr, kIncorrectText, qtbase::kCaption,
                           qtbase::kMbOk | qtbase::kMbIconWarning | qtbase::kMbSystemModal);
  }
  void OpenHelp(std::string_view help_file, std::uint32_t topic) override { qtbase::OpenHelpTopic(help_file, topic); }
};

}  // namespace
}  // namespace kestrel::pw

using namespace kestrel;

extern "C" {

VEXPW_EXPORT int VexAskUserForPassword(void) {
  if (VexGetUsePassword() == 0) return 1;
  // Without a desktop no one can answer: the action is refused.
  if (!qtbase::CanShowWindows()) return 0;
  int result = 0;
  qtbase::RunOnGuiThread([&result] {
    pw::SystemEnvironment environment;
    pw::PasswordDialog dialog(environment);
    result = dialog.Run();
  });
  return result;
}

VEXPW_EXPORT int VexGetPassword(char* buffer) {
  if (!buffer) return 0;
  if (pw::ReadStoredDigest()) {
    std::memcpy(buffer, pw::kPlaceholder, sizeof pw::kPlaceholder);
  } else {
    buffer[0] = '\0';
  }
  return 1;
}

VEXPW_EXPORT int VexGetUsePassword(void) { return static_cast<int>(pw::ReadUseFlag()); }

VEXPW_EXPORT int VexSetPassword(const char* password) {
  if (!password) return 0;
  return pw::WriteDigest(pw::Md5Of(password)) == err::kSuccess ? 1 : 0;
}

VEXPW_EXPORT int VexSetUsePassword(std::uint32_t flag) { return pw::WriteUseFlag(flag) == err::kSuccess ? 1 : 0; }

}  // extern "C"
