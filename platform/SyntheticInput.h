#pragma once

#include <cstdint>
#include <string>

#include "platform/InputKeys.h"

// Sends key presses and mouse button presses to the desktop as if typed or clicked.
// Made, opened, used and destroyed on one thread, the key thread (input/KeyOutlet.h), which
// owns it; neither call waits for the receiving program.
class SyntheticInput {
 public:
  virtual ~SyntheticInput() = default;
  // Prepares the backend. True when presses can be sent; false with `whyNot` set to one
  // line for the user that says what is missing and how to enable it. May be called again
  // after a failure; a successful Open stays open until the object is destroyed.
  virtual bool Open(std::string& whyNot) = 0;
  // Presses (`down`) or releases one key or button. False when the system refused it.
  // Never called with InputKey::None, nor before a successful Open.
  virtual bool Send(InputKey key, bool down) = 0;
};
