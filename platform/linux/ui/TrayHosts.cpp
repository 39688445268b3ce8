/*
 * Keeps two answers up to date: a flag learned over D-Bus and the id of the window that owns the X
 * tray selection. The constructor starts both followers. The D-Bus side then moves by signals and
 * asynchronous property reads, the X side by a socket notifier on its own connection. Changed()
 * goes out only when an answer differs from the one before, so a tray found during construction is
 * seen by reading the state, not by waiting for the signal.
 */
#include "platform/linux/ui/TrayHosts.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The same string serves as the bus name and as the interface name in the calls below.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Waits for the server's reply. The second argument 0 lets the server create a missing atom, so
// XCB_ATOM_NONE comes back only when the request failed.
xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

}  // namespace

TrayHosts::TrayHosts(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    m_watcher = new QDBusServiceWatcher(kWatcherService, bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    // A watcher that appears need not have a host yet, so its property is asked instead of setting
    // the flag at once.
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &TrayHosts::AskHostRegistered);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { SetStatusNotifierHost(false); });
    // These connections name their slots as text, so the handlers must stay declared as slots in
    // the header; a renamed one fails only at run time.
    bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(OnHostRegistered()));
    bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(OnHostUnregistered()));
    // The watcher may have come before this program: asked once, without waiting.
    AskHostRegistered();
  }
  FollowXEmbedSelection();
}

TrayHosts::~TrayHosts() {
  // The notifier goes first, because xcb_disconnect closes the descriptor it watches.
  delete m_xNotifier;
  if (m_x != nullptr) xcb_disconnect(m_x);
}

void TrayHosts::OnHostRegistered() { SetStatusNotifierHost(true); }

// Another host may still be registered after one has left, so the watcher is asked again instead
// of clearing the flag.
void TrayHosts::OnHostUnregistered() { AskHostRegistered(); }

void TrayHosts::AskHostRegistered() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  // Only the latest question counts: an earlier answer may describe an earlier watcher.
  delete m_pendingAsk;
  m_pendingAsk = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
  connect(m_pendingAsk, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* call) {
            const QDBusPendingReply<QDBusVariant> reply = *call;
            // No watcher (the name is not owned) or an error: no host.
            SetStatusNotifierHost(reply.isValid() && reply.value().variant().toBool());
            // The call object is still emitting its signal here, so it may not be deleted
            // directly. The pointer is cleared next, or the following question would delete it a
            // second time.
            call->deleteLater();
            if (call == m_pendingAsk) m_pendingAsk = nullptr;
          });
}

void TrayHosts::SetStatusNotifierHost(bool present) {
  if (present == m_statusNotifierHost) return;
  m_statusNotifierHost = present;
  emit Changed();
}

void TrayHosts::FollowXEmbedSelection() {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  int screenNumber = 0;
  m_x = xcb_connect(nullptr, &screenNumber);
  // xcb_connect returns an object even when it fails, and that object must be disconnected too.
  if (xcb_connection_has_error(m_x) != 0) {
    xcb_disconnect(m_x);
    m_x = nullptr;
    return;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_x));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return;
  m_root = screens.data->root;
  m_selection = InternAtom(m_x, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
  m_manager = InternAtom(m_x, "MANAGER");
  // A new owner announces itself to the root's structure listeners (MANAGER message).
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Selected before the owner is asked for, so that a tray arriving in between is still announced.
  // Event masks are kept per client, so Qt's own selection on the root stays as it is.
  xcb_change_window_attributes(m_x, m_root, XCB_CW_EVENT_MASK, &mask);
  TakeSelectionOwner();
  m_xNotifier = new QSocketNotifier(xcb_get_file_descriptor(m_x), QSocketNotifier::Read);
  connect(m_xNotifier, &QSocketNotifier::activated, this, &TrayHosts::ReadXEvents);
  // Waiting for the replies above may already have moved events from the socket into xcb's queue,
  // where the notifier cannot see them, so the queue is emptied once by hand.
  ReadXEvents();
}

void TrayHosts::TakeSelectionOwner() {
  // Watched for its destruction before it is taken as the owner; asked again after that, so
  // that an owner gone in between is not kept.
  xcb_window_t owner = XCB_WINDOW_NONE;
  // With a steady owner, the first round selects its events and the second finds the same window
  // and stops. Without an owner the first round stops at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(m_x, xcb_get_selection_owner(m_x, m_selection), nullptr);
    const xcb_window_t now =
        reply != nullptr ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(reply);
    if (now == owner) break;
    owner = now;
    if (owner != XCB_WINDOW_NONE) {
      const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(m_x, owner, XCB_CW_EVENT_MASK, &mask);
    }
  }
  m_xembedOwner = owner;
}

void TrayHosts::ReadXEvents() {
  const bool before = XEmbedTray();
  bool ask = false;
  for (;;) {
    xcb_generic_event_t* event = xcb_poll_for_event(m_x);
    if (event == nullptr) {
      if (!ask) break;
      // The owner's question itself may have queued more events: read those as well.
      TakeSelectionOwner();
      ask = false;
      continue;
    }
    // The top bit marks events made by SendEvent, as the MANAGER message is; without the mask it
    // would match no case.
    switch (event->response_type & 0x7f) {
      case XCB_CLIENT_MESSAGE: {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == m_manager && message->format == 32 &&
            message->data.data32[1] == m_selection) {
          ask = true;
        }
        break;
      }
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == m_xembedOwner) {
          ask = true;
        }
        break;
      default:
        break;
    }
    std::free(event);
  }
  // A null event means an empty queue or a broken connection, and only this test tells them apart.
  // A closed socket stays readable, so an enabled notifier would fire over and over.
  if (xcb_connection_has_error(m_x) != 0) {
    // The server is gone; so is its tray.
    m_xNotifier->setEnabled(false);
    m_xembedOwner = 0;
  }
  if (XEmbedTray() != before) emit Changed();
}
