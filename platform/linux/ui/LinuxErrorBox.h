#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/ErrorBox.h"

// Error boxes through Qt. With a QApplication, the box is a modal critical message box
// without a parent (OK only, error icon), always shown on the user-interface thread: a call
// from another thread hands it over and waits until the user has dismissed it. Without a
// QApplication (no display) the caption and the text become one line of the program's log
// (`log`, at error priority), and the call returns at once. StopWaiting lets a waiting caller
// go: the user-interface thread may be ending the program and waiting for that caller.
class LinuxErrorBox : public ErrorBox {
 public:
  explicit LinuxErrorBox(DebugOutput& log) : m_log(log) {}
  void Show(const char16_t* caption, const char16_t* text) override;
  void StopWaiting() override;

 private:
  DebugOutput& m_log;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopping = false;
};
