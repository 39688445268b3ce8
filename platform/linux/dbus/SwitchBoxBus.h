#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>

#include "platform/DebugOutput.h"
#include "platform/linux/dbus/BusNames.h"
#include "publish/NewsRelay.h"

struct AppContext;
class DescriptorWatch;

// The object that serves the names of BusNames.h.
// The one object. User-interface thread only; the worker's news reach it as a listener of the
// relay (WorkerNewsRelay), which carries each report's changes: its SwitchChanged signals are
// those changes, exactly, through a backlog of a minute of reports (NewsRelay).
//
// The adaptor of example.sup.SwitchBox1 is generated from example.sup.SwitchBox1.xml
// (qt_add_dbus_adaptor): it reads this object's properties by name and calls its slot, so a
// member of the interface is its line in the XML and its property or slot here.
class SwitchBoxBus : public QObject, public WorkerNewsListener, protected QDBusContext {
  Q_OBJECT
  Q_PROPERTY(bool Connected READ Connected)
  Q_PROPERTY(uchar Switches READ Switches)
  Q_PROPERTY(QString Keys READ Keys)
  Q_PROPERTY(QString Profile READ Profile)
  Q_PROPERTY(uint KeyDebounce READ KeyDebounce)

 public:
  // `showStatusWindow` does what a double-click on the tray icon does, with the platform data
  // of Activate (the start-up id and activation token for the focus; empty for
  // ShowStatusWindow); empty when there is no window (no display). Connects to the session
  // bus, exports the object, then takes the name; without a bus, or when the name is taken,
  // says so once in the program's log (the context's DebugOutput) and stays off. A session bus
  // that goes away later (restarted) is said once, looked for every second, and on the new
  // bus the object is exported and the name taken again (or the log says why not).
  SwitchBoxBus(AppContext& ctx, DescriptorWatch& watch,
               std::function<void(const QVariantMap& platformData)> showStatusWindow);
  ~SwitchBoxBus() override;
  SwitchBoxBus(const SwitchBoxBus&) = delete;
  SwitchBoxBus& operator=(const SwitchBoxBus&) = delete;

  // The name is ours and the object answers.
  bool Published() const { return m_published; }

  // The worker's news, from the relay on this thread: the properties follow them, and each
  // changed switch is a SwitchChanged signal.
  void ConnectionChanged(bool connected) override;
  void SwitchesPublished(const PublishedSwitches& switches) override;

  bool Connected() const { return m_connected; }
  std::uint8_t Switches() const { return m_switches; }
  // The switches as keys in force: the mapping as --keys prints it ("1=space,3=button1" or
  // "off") and the debounce in milliseconds. PropertiesChanged tells each change.
  QString Keys() const { return m_keys; }
  std::uint32_t KeyDebounce() const { return m_keyDebounce; }
  QString Profile() const { return m_profile; }
  // The active profile's name, mapping and debounce (PropertiesChanged for each that changed).
  void SetKeys(const QString& profile, const QString& keys, std::uint32_t debounceMs);
  // Called from the adaptors while they answer a call: the call's context is this object's.
  // Shows the status window, or answers with an error when there is no window (no display).
  void ShowStatusWindowFor(const QVariantMap& platformData);
  // Answers the call being handled with the error `name`.
  void Refuse(const char* name, const QString& text);

 public Q_SLOTS:
  // example.sup.SwitchBox1.ShowStatusWindow, without platform data.
  void ShowStatusWindow() { ShowStatusWindowFor({}); }

 private Q_SLOTS:
  // The connection in use was closed: the bus went away.
  void OnBusLost();

 private:
  // Exports the object on m_bus and takes the name; false, with its line, when it cannot.
  bool TakeName();
  void TryBusAgain();
  void EmitPropertyChanged(const char* name, const QVariant& value);
  void Log(LogPriority priority, const QString& line);

  AppContext& m_ctx;
  std::function<void(const QVariantMap&)> m_showStatusWindow;
  QString m_path;
  QDBusConnection m_bus;  // the session bus connection in use
  QTimer m_retry;         // while the bus is away
  int m_busTries = 0;
  bool m_published = false;
  bool m_connected = false;
  std::uint8_t m_switches = 0;
  QString m_keys = QStringLiteral("off");
  QString m_profile = QStringLiteral("default");
  std::uint32_t m_keyDebounce = 0;
};

// org.freedesktop.Application on the object: a launcher's or a second start's way in.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  explicit ApplicationAdaptor(SwitchBoxBus* bus);

 public Q_SLOTS:
  void Activate(const QVariantMap& platformData);
  void Open(const QStringList& uris, const QVariantMap& platformData);
  void ActivateAction(const QString& actionName, const QVariantList& parameter,
                      const QVariantMap& platformData);

 private:
  SwitchBoxBus* m_bus;
};
