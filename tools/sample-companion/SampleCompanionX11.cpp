// sample-companion (X11): a mapped top-level window whose WM_CLASS class is "Lumistrider".
// Prints "ready window=0x..." once the window exists, then one line
//   message=0x92A wParam=0 lParam=0
// for every ClientMessage of the companion message type that it receives. Runs until the
// display closes or it is interrupted.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

#include "platform/CompanionWindows.h"

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "sample-companion: cannot open the display\n");
    return 1;
  }
  const Atom messageAtom = XInternAtom(display, kCompanionMessageAtom, False);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 240, 80, 0,
                                            BlackPixel(display, DefaultScreen(display)),
                                            WhitePixel(display, DefaultScreen(display)));
  char instanceName[] = "sample-companion";
  char className[] = "Lumistrider";
  XClassHint hint{instanceName, className};
  XSetClassHint(display, window, &hint);
  XStoreName(display, window, "Lumistrider sample companion");
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  XSync(display, False);
  std::printf("ready window=0x%lx\n", static_cast<unsigned long>(window));
  std::fflush(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage) continue;
    if (event.xclient.message_type != messageAtom || event.xclient.format != 32) continue;
    std::printf("message=0x%lX wParam=%lu lParam=%ld\n",
                static_cast<unsigned long>(event.xclient.data.l[0]),
                static_cast<unsigned long>(event.xclient.data.l[1]), event.xclient.data.l[2]);
    std::fflush(stdout);
  }
}
