// A StatusNotifierItem watcher with a host, for tests: owns org.kde.StatusNotifierWatcher on
// the session bus of DBUS_SESSION_BUS_ADDRESS, says that a host is registered, records each
// RegisterStatusNotifierItem call and then reads the item's Title and Id as a host does. One
// line per item on stdout: "item<TAB>service<TAB>title<TAB>id"; "ready" once the name is owned.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdio>

class Watcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

 public:
  QStringList RegisteredStatusNotifierItems() const { return m_items; }
  bool IsStatusNotifierHostRegistered() const { return true; }
  int ProtocolVersion() const { return 0; }

 public slots:
  void RegisterStatusNotifierItem(const QString& serviceOrPath) {
    // The protocol allows a bus name or an object path (then the caller's name is meant).
    const QString service =
        serviceOrPath.startsWith(QLatin1Char('/')) ? message().service() : serviceOrPath;
    const QString path = serviceOrPath.startsWith(QLatin1Char('/'))
                             ? serviceOrPath
                             : QStringLiteral("/StatusNotifierItem");
    m_items << service + path;
    emit StatusNotifierItemRegistered(service + path);
    // Read after the call has been answered, as a host reads an item it was told of.
    QTimer::singleShot(0, this, [service, path] {
      QDBusInterface item(service, path, QStringLiteral("org.kde.StatusNotifierItem"),
                          QDBusConnection::sessionBus());
      std::printf("item\t%s\t%s\t%s\n", qPrintable(service),
                  qPrintable(item.property("Title").toString()),
                  qPrintable(item.property("Id").toString()));
      std::fflush(stdout);
    });
  }
  void RegisterStatusNotifierHost(const QString& service) { Q_UNUSED(service); }

 signals:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierItemUnregistered(const QString& item);
  void StatusNotifierHostRegistered();
  void StatusNotifierHostUnregistered();

 private:
  QStringList m_items;
};

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Watcher watcher;
  if (!bus.isConnected() ||
      !bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                              QDBusConnection::ExportAllProperties) ||
      !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
    std::fprintf(stderr, "status-notifier-watcher: cannot serve on the session bus\n");
    return 1;
  }
  // A host is there from the start: said to those who listened for the watcher.
  emit watcher.StatusNotifierHostRegistered();
  std::printf("ready\n");
  std::fflush(stdout);
  return application.exec();
}

#include "StatusNotifierWatcherStub.moc"
