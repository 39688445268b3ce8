#include "platform/linux/input/XTestSyntheticInput.h"

#include <utility>

#include "platform/linux/input/LinuxInputCodes.h"

// Last: X.h defines None and Button1 to Button3, which InputKey's names would then become.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Xlib's default handler of a broken connection ends the process, from whichever thread found
// the break. Returning from it leaves the end to each connection's exit handler: ours only
// marks the connection lost (the display's loss ends the program in order, and the key thread
// must never call exit()); any other connection keeps Xlib's default end.
int LeaveItToTheConnection(Display*) { return 0; }
void MarkLost(Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

}  // namespace

XTestSyntheticInput::XTestSyntheticInput(std::string display) : m_displayName(std::move(display)) {}

XTestSyntheticInput::~XTestSyntheticInput() {
  // A lost connection is only freed: closing it would write to it.
  if (m_display != nullptr && !m_lost) XCloseDisplay(m_display);
}

bool XTestSyntheticInput::Open(std::string& whyNot) {
  if (m_display != nullptr) return true;
  XSetIOErrorHandler(&LeaveItToTheConnection);
  Display* display = XOpenDisplay(m_displayName.empty() ? nullptr : m_displayName.c_str());
  if (display == nullptr) {
    whyNot = "no X display to type on";
    return false;
  }
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    whyNot = "the X display has no test extension (XTEST)";
    return false;
  }
  XSetIOErrorExitHandler(display, &MarkLost, &m_lost);
  m_display = display;
  return true;
}

bool XTestSyntheticInput::Send(InputKey key, bool down) {
  if (m_display == nullptr || m_lost) return false;
  Status sent = 0;
  if (IsMouseButton(key)) {
    sent = XTestFakeButtonEvent(m_display, X11Button(key), down ? True : False, CurrentTime);
  } else {
    const KeyCode code = XKeysymToKeycode(m_display, X11Keysym(key));
    if (code == 0) return false;
    sent = XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
  }
  XFlush(m_display);
  return sent != 0;
}

bool XTestSyntheticInput::MovePointer(int dx, int dy) {
  if (m_display == nullptr || m_lost) return false;
  if (dx == 0 && dy == 0) return true;
  const Status sent = XTestFakeRelativeMotionEvent(m_display, dx, dy, CurrentTime);
  XFlush(m_display);
  return sent != 0;
}

bool XTestSyntheticInput::Scroll(int steps) {
  if (m_display == nullptr || m_lost) return false;
  // The core protocol's wheel: button 4 is a notch away from the user, 5 one towards.
  const unsigned button = steps > 0 ? 4 : 5;
  bool sent = true;
  for (long long left = steps > 0 ? steps : -static_cast<long long>(steps); left > 0; --left) {
    sent = XTestFakeButtonEvent(m_display, button, True, CurrentTime) != 0 && sent;
    sent = XTestFakeButtonEvent(m_display, button, False, CurrentTime) != 0 && sent;
  }
  XFlush(m_display);
  return sent;
}
