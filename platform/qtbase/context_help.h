// Context help of a dialog: F1 gives the topic of the control that has the
// focus, a right-click that no control takes for itself gives the topic of
// the control under the pointer, each looked up in the dialog's help-id
// table and opened from its help file. A control without an entry, and a
// dialog without a table, get no help.
#pragma once
#include <QObject>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qtbase/help_ids.h"

class QWidget;

namespace kestrel::qtbase {

class ContextHelp final : public QObject {
 public:
  // Watches `dialog` and lives as its child; `table` must outlive it.
  ContextHelp(QWidget* dialog, std::string_view help_file, std::span<const HelpId> table);

  // Opens the topic of `control` (or of the nearest control that holds it);
  // false when none of them has a topic or the page cannot be opened.
  bool ShowHelpFor(const QWidget* control) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* dialog_;
  std::string help_file_;
  std::span<const HelpId> table_;
};

}  // namespace kestrel::qtbase
