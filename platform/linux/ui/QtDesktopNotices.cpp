/*
 * Picks one channel for a notice, in falling order of preference: the tray icon, the notification
 * service on the session bus, the log. The sender's boolean result is what moves a notice from the
 * bus on to the log.
 */
#include "platform/linux/ui/QtDesktopNotices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "platform/DebugOutput.h"
#include "platform/linux/ui/QtTrayIcon.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

bool SendFreedesktopNotification(const QString& appName, const QString& icon, const QString& title,
                                 const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // The service may be started by the bus on demand: registered or activatable both do.
  QDBusConnectionInterface* busInterface = bus.interface();
  if (!busInterface) return false;
  // A failed query yields a default value, false here and an empty list below, so a bus error
  // counts as no service.
  const bool registered = busInterface->isServiceRegistered(kService).value();
  // The list of activatable names is asked for only when the service is not already running.
  const bool activatable =
      !registered && busInterface->activatableServiceNames().value().contains(kService);
  if (!registered && !activatable) return false;

  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                     kService, QStringLiteral("Notify"));
  QVariantMap hints;
  // The urgency hint must travel as a D-Bus byte; a plain int would be sent as a 32-bit integer.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));  // normal
  // Order and types must match the Notify signature: 0u is the unsigned id of a notification to
  // replace (none), and the empty list means no action buttons.
  call << appName << 0u << icon << title << body << QStringList() << hints
       << -1;  // the server's own time-out
  // True means the message was queued on the connection, not that the notice was displayed.
  return bus.send(call);
}

void ShowDesktopNotice(const DesktopNoticeText& text, QtTrayIcon* tray, bool trayAvailable,
                       DebugOutput& log) {
  const QString title = QString::fromStdU16String(text.title);
  const QString body = QString::fromStdU16String(text.body);
  if (trayAvailable && tray) {
    tray->ShowMessage(title, body);
    return;
  }
  const QString icon = QString::fromStdU16String(text.icon);
  if (SendFreedesktopNotification(title, icon, title, body)) return;
  // Nowhere on the desktop to show it: the program's log keeps it (the session's journal).
  log.WriteLine(LogPriority::kWarning, body.toStdU16String());
}
