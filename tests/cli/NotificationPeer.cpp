// A desktop notification server for tests: owns org.freedesktop.Notifications on the session
// bus of DBUS_SESSION_BUS_ADDRESS, answers as a server does, and writes one line per
// notification on stdout: "notify<TAB>app<TAB>icon<TAB>summary<TAB>body". "ready" once the name
// is owned.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

// Answers the notification calls of a program under test and echoes them to whoever reads its
// stdout. main exports the object's public slots, claims the bus name, prints the ready line and
// then runs the event loop, which dispatches incoming calls to the slots. A parent that waits for
// that line can start its client without losing a notice.
class NotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public slots:
  uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints,
              int timeout) {
    Q_UNUSED(actions);
    Q_UNUSED(hints);
    Q_UNUSED(timeout);
    std::printf("notify\t%s\t%s\t%s\t%s\n", qPrintable(app), qPrintable(icon), qPrintable(summary),
                qPrintable(body));
    // A piped stdout is block-buffered, so without the flush a waiting test would not see the
    // line.
    std::fflush(stdout);
    // A replacement keeps the id it names. Otherwise the counter is raised first, so the first new
    // id is 1.
    return replacesId != 0 ? replacesId : ++m_lastId;
  }
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("notification-peer");
  }
  void CloseNotification(uint id) { Q_UNUSED(id); }

 private:
  uint m_lastId = 0;
};

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  NotificationServer server;
  // The object is registered before the name, so a client that sees the name finds it.
  if (!bus.isConnected() ||
      !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "notification-peer: cannot serve on the session bus\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return application.exec();
}

#include "NotificationPeer.moc"
