#pragma once

// Placeholder until the real adapter lands.
#include "platform/ErrorBox.h"

class LinuxErrorBox : public ErrorBox {
 public:
  void Show(const char16_t*, const char16_t*) override {}
};
