// sample-companion (X11): a mapped top-level window whose WM_CLASS class is "Lumistrider".
// Prints "ready window=0x..." once the window exists, then for every ClientMessage of the
// companion message type that it receives two lines:
//   message=0x92A wParam=0 lParam=0
//   block=01 01 FF FF FF FF FF FF
// the second being the Dravmino shared block as read on receipt (the file
// DRAVEMINO-SHARED-MEMORY in this user's runtime folder; "block=none" without one): the
// program writes the block before it posts, so it already holds the new switch byte.
// Runs until the display closes or it is interrupted.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "platform/CompanionWindows.h"
#include "platform/linux/system/RuntimeDirectory.h"

namespace {

// The block's 8 bytes as hex pairs, or "none".
void PrintBlock() {
  std::uint8_t bytes[8];
  ssize_t n = -1;
  const RuntimeDirectory dir = RuntimeDirectory::Open(/*create=*/false);
  if (dir.Fd() >= 0) {
    const int fd = openat(dir.Fd(), "DRAVEMINO-SHARED-MEMORY", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      n = pread(fd, bytes, sizeof bytes, 0);
      close(fd);
    }
  }
  if (n != static_cast<ssize_t>(sizeof bytes)) {
    std::printf("block=none\n");
    return;
  }
  std::printf("block=%02X %02X %02X %02X %02X %02X %02X %02X\n", bytes[0], bytes[1], bytes[2],
              bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
}

}  // namespace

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
    PrintBlock();
    std::fflush(stdout);
  }
}
