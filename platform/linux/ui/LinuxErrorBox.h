#pragma once

#include "platform/ErrorBox.h"

// Error boxes through Qt. With a QApplication, the box is a modal critical message box
// without a parent (OK only, error icon), always shown on the user-interface thread: a call
// from another thread hands it over and waits until the user has dismissed it. Without a
// QApplication (no display) the caption and the text go to stderr, one line, and the call
// returns at once.
class LinuxErrorBox : public ErrorBox {
 public:
  void Show(const char16_t* caption, const char16_t* text) override;
};
