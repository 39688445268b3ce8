#include "platform/linux/X11CompanionWindows.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetError and xError: the per-connection error hook
#include <X11/Xutil.h>
#undef min
#undef max

namespace {

// Swallows every X error of the connection it is installed on; the failing request's result
// already tells the caller that the window is gone.
int IgnoreError(Display*, xError*, XExtCodes*, int* result) {
  *result = 0;
  return 1;
}

// Xlib hands the hook above only the errors of requests that wait for a reply; the error of a
// posted event to a window that has just vanished goes to the process-wide handler. That
// handler is chained once: errors of this adapter's connection are dropped, all others go on
// to the handler that was installed before.
std::atomic<Display*> ownDisplay{nullptr};
XErrorHandler previousHandler = nullptr;

int FilterOwnErrors(Display* display, XErrorEvent* error) {
  if (display == ownDisplay.load(std::memory_order_acquire)) return 0;
  return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

void ChainErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { previousHandler = XSetErrorHandler(&FilterOwnErrors); });
}

// Called when the server connection breaks. Returning (instead of the default exit of the
// process) leaves the connection dead; the next call opens a new one.
void MarkLost(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

}  // namespace

X11CompanionWindows::~X11CompanionWindows() {
  if (display_ != nullptr && !lost_) XCloseDisplay(display_);
}

bool X11CompanionWindows::Connect() {
  if (display_ != nullptr && !lost_) return true;
  // A lost connection is left as it is: closing it would touch the broken socket again.
  display_ = nullptr;
  lost_ = false;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return false;

  // A private extension slot gives this connection an error hook of its own.
  XExtCodes* codes = XAddExtension(display);
  if (codes == nullptr) {
    XCloseDisplay(display);
    return false;
  }
  XESetError(display, codes->extension, &IgnoreError);
  XSetIOErrorExitHandler(display, &MarkLost, &lost_);
  ownDisplay.store(display, std::memory_order_release);
  ChainErrorHandler();

  messageAtom_ = XInternAtom(display, kCompanionMessageAtom, False);
  wmClassAtom_ = XA_WM_CLASS;
  wmStateAtom_ = XInternAtom(display, "WM_STATE", False);
  clientListAtom_ = XInternAtom(display, "_NET_CLIENT_LIST", False);
  display_ = display;
  return !lost_;
}

bool X11CompanionWindows::HasClass(XWindow window, const char* className) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display_, window, wmClassAtom_, 0, 1024, False, XA_STRING, &type, &format,
                         &count, &remaining, &raw) != Success) {
    return false;
  }
  const XData data(raw);
  if (type != XA_STRING || format != 8 || data == nullptr) return false;
  // "instance\0class\0": the class is the second string.
  const char* text = reinterpret_cast<const char*>(data.get());
  const char* end = text + count;
  const char* instanceEnd = static_cast<const char*>(std::memchr(text, '\0', count));
  if (instanceEnd == nullptr) return false;
  const char* classText = instanceEnd + 1;
  if (classText >= end) return false;
  const char* classEnd = static_cast<const char*>(std::memchr(classText, '\0', end - classText));
  const std::size_t classLength = (classEnd != nullptr ? classEnd : end) - classText;
  return classLength == std::strlen(className) &&
         std::memcmp(classText, className, classLength) == 0;
}

bool X11CompanionWindows::HasWmState(XWindow window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display_, window, wmStateAtom_, 0, 0, False, AnyPropertyType, &type,
                         &format, &count, &remaining, &raw) != Success) {
    return false;
  }
  const XData data(raw);
  return type != None;
}

X11CompanionWindows::XWindow X11CompanionWindows::SearchClientList(const char* className) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), clientListAtom_, 0, 65536, False,
                         XA_WINDOW, &type, &format, &count, &remaining, &raw) != Success) {
    return None;
  }
  const XData data(raw);
  if (type != XA_WINDOW || format != 32 || data == nullptr) return None;
  // 32-bit properties arrive as longs; the list is in stacking order, bottom first.
  const long* windows = reinterpret_cast<const long*>(data.get());
  for (unsigned long i = count; i-- > 0;) {
    const Window window = static_cast<Window>(windows[i]);
    if (HasClass(window, className)) return window;
  }
  return None;
}

X11CompanionWindows::XWindow X11CompanionWindows::SearchTree(const char* className) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
    return None;
  }
  const XData childData(reinterpret_cast<unsigned char*>(children));
  // Children come bottom first; the topmost match wins.
  for (unsigned int i = count; i-- > 0;) {
    const Window top = children[i];
    if (HasClass(top, className)) return top;
    // A reparenting window manager's frame: the client is a child with WM_STATE.
    Window frameRoot = None;
    Window frameParent = None;
    Window* clients = nullptr;
    unsigned int clientCount = 0;
    if (XQueryTree(display_, top, &frameRoot, &frameParent, &clients, &clientCount) == 0) continue;
    const XData clientData(reinterpret_cast<unsigned char*>(clients));
    for (unsigned int j = clientCount; j-- > 0;) {
      if (HasWmState(clients[j]) && HasClass(clients[j], className)) return clients[j];
    }
  }
  return None;
}

CompanionWindows::WindowRef X11CompanionWindows::FindTopLevelWindow(const char* className) {
  if (className == nullptr || !Connect()) return 0;
  Window found = SearchClientList(className);
  if (found == None && !lost_) found = SearchTree(className);
  if (lost_) return 0;
  return static_cast<WindowRef>(found);
}

void X11CompanionWindows::Post(WindowRef window, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) {
  if (window == 0 || !Connect()) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display_;
  event.xclient.window = static_cast<Window>(window);
  event.xclient.message_type = messageAtom_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(message);
  event.xclient.data.l[1] = static_cast<long>(wParam);
  event.xclient.data.l[2] = static_cast<long>(lParam);
  XSendEvent(display_, static_cast<Window>(window), False, NoEventMask, &event);
  XFlush(display_);
}
