#pragma once

#include <cstdint>
#include <string>

#include "platform/InputKeys.h"

// Sends key presses and mouse button presses to the desktop as if typed or clicked.
// Called on the thread that handles the worker's news (the user-interface thread), and Send on
// the reader worker's thread too when SendsFromAnyThread says so; never two calls at once (the
// caller serializes them). Neither call waits for the receiving program.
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
  // After a successful Open: true when Send may be called on any thread and never waits for
  // another (one system call on a device of the kernel's), so that the reader worker's thread
  // can send a key as soon as it has published the switches. False: the user-interface
  // thread's only (a display connection of that thread's, say).
  virtual bool SendsFromAnyThread() const { return false; }
};
