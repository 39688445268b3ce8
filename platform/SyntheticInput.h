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
  // Moves the pointer by `dx` pixels to the right and `dy` down (negative: left, up) from
  // where it is, as a mouse would. Called as Send is (on the same thread, never before a
  // successful Open, no waiting for the receiving program), with the same result; a move of
  // (0, 0) sends nothing and is true. A move past the screen's edge leaves the pointer at the
  // edge. A backend whose desktop scales the move by its pointer acceleration says so. The
  // default, for a backend with no pointer, sends nothing and is false.
  virtual bool MovePointer(int dx, int dy) { return dx == 0 && dy == 0; }
  // Turns the vertical wheel by `steps` notches: positive away from the user (the page goes
  // up), negative towards. Called as Send is, with the same result; 0 sends nothing and is
  // true. The caller keeps `steps` to a press's or a timer tick's worth (a few). The default,
  // for a backend with no wheel, sends nothing and is false.
  virtual bool Scroll(int steps) { return steps == 0; }
};
