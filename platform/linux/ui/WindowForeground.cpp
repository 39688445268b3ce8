#include "platform/linux/ui/WindowForeground.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Twenty waits of 25 ms give a window about half a second to be exposed; after that the activation
// goes ahead regardless.
constexpr int kMappingRetries = 20;
constexpr int kMappingRetryMs = 25;

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
  xcb_query_tree_reply_t* reply =
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
  const xcb_window_t root =
      reply != nullptr ? reply->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
  std::free(reply);
  return root;
}

void RequestActivation(xcb_connection_t* connection, xcb_window_t window, xcb_timestamp_t time) {
  // Restacked before the manager is asked: whoever sees the request sees the window on top.
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  const xcb_window_t root = RootOf(connection, window);
  const xcb_atom_t activeWindow = InternAtom(connection, "_NET_ACTIVE_WINDOW");
  if (root != XCB_WINDOW_NONE && activeWindow != XCB_ATOM_NONE) {
    // Zeroed first, so that the data words not set below go out as 0.
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = activeWindow;
    event.data.data32[0] = 2;  // source indication: on the user's direct request
    event.data.data32[1] = time;
    event.data.data32[2] = XCB_WINDOW_NONE;
    // Sent to the root with the substructure masks, because that is where a window manager listens
    // for such requests.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }
  // Pushes the requests out now instead of leaving them in xcb's output buffer.
  xcb_flush(connection);
}

// Ends the launcher's start-up notification `startupId` (its busy cursor or spinner): the
// start-up notification protocol's "remove" message, sent to the root in 20-byte pieces of a
// client message, the first of type _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO. Qt
// sends it only for the id its own process started with, and this one came over D-Bus.
void EndStartupNotification(xcb_connection_t* connection, xcb_window_t window,
                            const QString& startupId) {
  const xcb_window_t root = RootOf(connection, window);
  const xcb_atom_t begin = InternAtom(connection, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = InternAtom(connection, "_NET_STARTUP_INFO");
  if (root == XCB_WINDOW_NONE || begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE) return;
  QByteArray message = "remove: ID=\"";
  for (const char c : startupId.toUtf8()) {
    if (c == '"' || c == '\\') message += '\\';
    message += c;
  }
  message += '"';
  message += '\0';  // the message ends with its terminating byte
  for (qsizetype at = 0; at < message.size(); at += 20) {
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = window;
    event.type = at == 0 ? begin : more;
    std::memcpy(event.data.data8, message.constData() + at,
                static_cast<std::size_t>(std::min<qsizetype>(20, message.size() - at)));
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                   reinterpret_cast<const char*>(&event));
  }
  xcb_flush(connection);
}

// The window may be destroyed or hidden between two tries: the QPointer is then null or the widget
// invisible, and the chain of timers ends here.
void Activate(QPointer<QWidget> window, int retriesLeft, xcb_timestamp_t time) {
  if (window == nullptr || !window->isVisible()) return;
  QWindow* handle = window->windowHandle();
  if (handle != nullptr && !handle->isExposed() && retriesLeft > 0) {
    QTimer::singleShot(kMappingRetryMs, window,
                       [window, retriesLeft, time] { Activate(window, retriesLeft - 1, time); });
    return;
  }
  window->raise();
  // Qt's own activation: the manager's request where one runs, otherwise the input focus.
  window->activateWindow();
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 != nullptr && x11->connection() != nullptr) {
    RequestActivation(x11->connection(), static_cast<xcb_window_t>(window->winId()), time);
  }
}

}  // namespace

unsigned long StartupIdTime(const QString& startupId) {
  // The last "_TIME" counts, as the text before it is free: "app_TIME123" is found at 3 and read
  // from 8, giving 123.
  const qsizetype at = startupId.lastIndexOf(QStringLiteral("_TIME"));
  if (at < 0) return 0;
  bool ok = false;
  const unsigned long time = startupId.mid(at + 5).toULong(&ok);
  // X time stamps have 32 bits, so "_TIME4294967296" gives 0, as does a tail that is not wholly a
  // number.
  return ok && time <= 0xffffffffUL ? time : 0;
}

void ForceForeground(QWidget* window, const ActivationRequest& request) {
  if (window == nullptr) return;
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
    if (window->isActiveWindow()) return;
    // A window mapped anew appears where the user is. The activation token is not passed on:
    // Qt 6.4 takes one only from the environment (XDG_ACTIVATION_TOKEN), and the environment
    // is not changed once other threads run (the reader's thread may read it at any time).
    window->hide();
    window->show();
    return;
  }
  Activate(QPointer<QWidget>(window), kMappingRetries,
           static_cast<xcb_timestamp_t>(StartupIdTime(request.startupId)));
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!request.startupId.isEmpty() && x11 != nullptr && x11->connection() != nullptr) {
    EndStartupNotification(x11->connection(), static_cast<xcb_window_t>(window->winId()),
                           request.startupId);
  }
}
