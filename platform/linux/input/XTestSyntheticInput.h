#pragma once

#include <atomic>
#include <string>

#include "platform/SyntheticInput.h"

struct _XDisplay;

// Switches as keys through the X server's test extension (XTEST) on the program's display
// ($DISPLAY): the server takes the presses as if typed on its own keyboard, so they reach the
// X clients only (under Wayland, the programs that run through Xwayland).
//
// Open connects to the display (a connection of its own, used only on the calling thread) and
// checks the extension. Send finds the key's keycode in the server's current keymap, fakes the
// key or button event with no delay and flushes; it does not wait for the server. A key the
// keymap lacks is refused. MovePointer fakes one relative motion; Scroll a press and a release
// of button 4 (away from the user) or 5 (towards) per notch, as the core protocol has the
// wheel; each then flushes. A connection that the server has closed (it ended) is not Xlib's
// end of the process: every later call is refused.
class XTestSyntheticInput final : public SyntheticInput {
 public:
  // `display`: the display's name; empty: $DISPLAY.
  explicit XTestSyntheticInput(std::string display = {});
  ~XTestSyntheticInput() override;
  XTestSyntheticInput(const XTestSyntheticInput&) = delete;
  XTestSyntheticInput& operator=(const XTestSyntheticInput&) = delete;

  bool Open(std::string& whyNot) override;
  bool Send(InputKey key, bool down) override;
  bool MovePointer(int dx, int dy) override;
  bool Scroll(int steps) override;

 private:
  std::string m_displayName;
  _XDisplay* m_display = nullptr;
  std::atomic<bool> m_lost{false};  // the server went away (Xlib's I/O error on the connection)
};
