#pragma once

#include "platform/ErrorBox.h"

// MessageBoxW(nullptr, text, caption, MB_OK | MB_ICONERROR) on the calling thread, which the
// box holds until the user dismisses it.
class Win32ErrorBox : public ErrorBox {
 public:
  void Show(const char16_t* caption, const char16_t* text) override;
};
