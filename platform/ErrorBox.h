#pragma once

// Shows an error message box with an OK button and an error icon, without an owner window.
// May be called from any thread; blocks the calling thread until the user dismisses the box.
// Linux: the box is shown on the user-interface thread while the caller waits; without a
// display the caption and text go to stderr and the call returns at once.
class ErrorBox {
 public:
  virtual ~ErrorBox() = default;
  virtual void Show(const char16_t* caption, const char16_t* text) = 0;
  // Any thread, as the program ends: a Show that waits for a box on another thread returns
  // now, and later ones do not wait (the box stays until it is dismissed or the program has
  // ended). A Show that holds its own thread (Windows) is not affected.
  virtual void StopWaiting() {}
};
