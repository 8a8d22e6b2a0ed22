/*
 * Walks from a control up to its dialog, turns object names into ids and ids into topics, and
 * opens the first topic found. The F1 shortcut and the context-menu filter both go through
 * ShowHelpFor.
 */
#include "qtbase/context_help.h"

#include <QContextMenuEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "qtbase/help_launcher.h"

namespace kestrel::qtbase {

ContextHelp::ContextHelp(QWidget* dialog, std::string_view help_file, std::span<const HelpId> table)
    : QObject(dialog), dialog_(dialog), help_file_(help_file), table_(table) {
  dialog->installEventFilter(this);
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), dialog);
  f1->setContext(Qt::WidgetWithChildrenShortcut);
  connect(f1, &QShortcut::activated, this, [this] { ShowHelpFor(dialog_->focusWidget()); });
}

bool ContextHelp::ShowHelpFor(const QWidget* control) const {
  // A null control skips the loop. The dialog itself is tried last; its own parents are not.
  for (const QWidget* w = control; w; w = w == dialog_ ? nullptr : w->parentWidget()) {
    const std::optional<std::uint32_t> id = ControlIdOf(w->objectName().toStdString());
    if (!id) continue;
    const std::optional<std::uint32_t> topic = HelpTopicFor(table_, *id);
    // A topic that fails to open ends the search; the outer controls are not tried.
    if (topic) return OpenHelpTopic(help_file_, *topic) == err::kSuccess;
  }
  return false;
}

bool ContextHelp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == dialog_ && event->type() == QEvent::ContextMenu) {
    const QPoint at = static_cast<QContextMenuEvent*>(event)->pos();
    ShowHelpFor(dialog_->childAt(at));
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kestrel::qtbase
