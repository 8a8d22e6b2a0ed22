// Dialog 106 "Log File Size": the log's name, its size as one of the seven
// choices, and the note that a new size takes effect after a restart. "OK"
// stores the chosen size when the choice changed.
#pragma once
#include <QDialog>

#include "viewer/event_library.h"

class QComboBox;

namespace kestrel::logview {

inline constexpr int kIdLogName = 1005;
inline constexpr int kIdSizeList = 1004;

class LogSizeDialog final : public QDialog {
 public:
  // Reads the size of the tab's log; `calls` must outlive the dialog.
  LogSizeDialog(const EventCalls& calls, int tab, QWidget* owner);

  QComboBox* sizes() const { return sizes_; }

  void accept() override;

 private:
  const EventCalls& calls_;
  int tab_;
  int initial_;
  QComboBox* sizes_;
};

}  // namespace kestrel::logview
