#include "platform/linux/dbus/SwitchBoxBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <memory>

// Generated from example.sup.SwitchBox1.xml in the build folder.
#include "SwitchBoxAdaptor.h"

#include "app/AppContext.h"
#include "platform/Services.h"
#include "publish/SwitchChanges.h"

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kNoWindowError = "example.sup.SwitchBox1.Error.NoWindow";
constexpr const char* kNotSupportedError = "org.freedesktop.DBus.Error.NotSupported";
constexpr const char* kLocalPath = "/org/freedesktop/DBus/Local";
constexpr const char* kLocalInterface = "org.freedesktop.DBus.Local";
// How often a lost session bus is looked for.
constexpr int kBusRetryMs = 1000;

}  // namespace

SwitchBoxBus::SwitchBoxBus(AppContext& ctx, DescriptorWatch&,
                           std::function<void(const QVariantMap&)> showStatusWindow)
    : m_ctx(ctx),
      m_showStatusWindow(std::move(showStatusWindow)),
      m_path(ObjectPathOf(ctx.state.variant)),
      m_bus(QDBusConnection::sessionBus()) {
  if (!m_bus.isConnected()) {
    Log(LogPriority::kNotice, QStringLiteral("no D-Bus session bus; the D-Bus interface is off"));
    return;
  }
  new SwitchBoxAdaptor(this);
  new ApplicationAdaptor(this);
  m_retry.setInterval(kBusRetryMs);
  QObject::connect(&m_retry, &QTimer::timeout, this, &SwitchBoxBus::TryBusAgain);
  TakeName();
}

bool SwitchBoxBus::TakeName() {
  // The object first, so that whoever sees the name appear finds it answering.
  if (!m_bus.registerObject(m_path, this)) {
    Log(LogPriority::kWarning,
        QStringLiteral("the D-Bus object %1 cannot be registered; the D-Bus interface is off")
            .arg(m_path));
    return false;
  }
  const QString name = BusNameOf(m_ctx.state.variant);
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      m_bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    m_bus.unregisterObject(m_path);
    Log(LogPriority::kWarning,
        QStringLiteral("the D-Bus name %1 is taken; the D-Bus interface is off").arg(name));
    return false;
  }
  // A session bus that ends (restarted, or the session's end) closes the connection; libdbus
  // then hands the connection this local signal.
  m_bus.connect(QString(), QString::fromLatin1(kLocalPath), QString::fromLatin1(kLocalInterface),
                QStringLiteral("Disconnected"), this, SLOT(OnBusLost()));
  m_published = true;
  return true;
}

void SwitchBoxBus::OnBusLost() {
  if (!m_published) return;
  m_published = false;
  Log(LogPriority::kWarning,
      QStringLiteral("the D-Bus session bus went away; the name %1 is taken again when it is back")
          .arg(BusNameOf(m_ctx.state.variant)));
  m_bus.unregisterObject(m_path);
  // The connections of our own making are ours to close; Qt's default one stays Qt's.
  if (m_bus.name() != QDBusConnection::sessionBus().name()) {
    QDBusConnection::disconnectFromBus(m_bus.name());
  }
  m_retry.start();
}

void SwitchBoxBus::TryBusAgain() {
  // A closed connection is never opened again: each try is a new connection of its own name.
  const QString name = QStringLiteral("ksw-session-bus-%1").arg(++m_busTries);
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
  if (!bus.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    return;
  }
  m_retry.stop();
  m_bus = bus;
  // The worker's news went on reaching this object meanwhile: the properties are current.
  if (TakeName()) {
    Log(LogPriority::kNotice,
        QStringLiteral("the D-Bus session bus is back; the D-Bus interface is on again"));
  }
}

SwitchBoxBus::~SwitchBoxBus() {
  if (m_published) {
    m_bus.unregisterService(BusNameOf(m_ctx.state.variant));
    m_bus.unregisterObject(m_path);
  }
}

void SwitchBoxBus::Log(LogPriority priority, const QString& line) {
  m_ctx.services.debug->WriteLine(priority, line.toStdU16String());
}

void SwitchBoxBus::ShowStatusWindowFor(const QVariantMap& platformData) {
  if (!m_showStatusWindow) {
    Refuse(kNoWindowError, QStringLiteral("the program runs without a display"));
    return;
  }
  m_showStatusWindow(platformData);
}

void SwitchBoxBus::Refuse(const char* name, const QString& text) {
  // The call being answered is known to this object, not to the adaptors, so they refuse through
  // here. A direct call from C++ has no message to reply to.
  if (calledFromDBus()) sendErrorReply(QString::fromLatin1(name), text);
}

void SwitchBoxBus::ConnectionChanged(bool connected) {
  if (connected == m_connected) return;
  m_connected = connected;
  EmitPropertyChanged("Connected", QVariant::fromValue(connected));
}

void SwitchBoxBus::SwitchesPublished(const PublishedSwitches& switches) {
  // The first byte after a connection change comes even when it is the same as before.
  if (switches.bits == m_switches && switches.changed == 0) return;
  m_switches = switches.bits;
  if (!m_published) return;
  // The new value is in place before the signals go out, as the block holds the new byte
  // before the companion hears of it.
  for (const SwitchChange change : ChangesOf(switches)) {
    QDBusMessage signal = QDBusMessage::createSignal(m_path, kSwitchBoxInterface, "SwitchChanged");
    signal << QVariant::fromValue(static_cast<uchar>(change.index))
           << QVariant::fromValue(change.pressed);
    m_bus.send(signal);
  }
  EmitPropertyChanged("Switches", QVariant::fromValue(static_cast<uchar>(switches.bits)));
}

void SwitchBoxBus::SetKeys(const QString& profile, const QString& keys, std::uint32_t debounceMs) {
  if (profile != m_profile) {
    m_profile = profile;
    EmitPropertyChanged("Profile", QVariant::fromValue(profile));
  }
  if (keys != m_keys) {
    m_keys = keys;
    EmitPropertyChanged("Keys", QVariant::fromValue(keys));
  }
  if (debounceMs != m_keyDebounce) {
    m_keyDebounce = debounceMs;
    EmitPropertyChanged("KeyDebounce", QVariant::fromValue(static_cast<uint>(debounceMs)));
  }
}

void SwitchBoxBus::EmitPropertyChanged(const char* name, const QVariant& value) {
  if (!m_published) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(m_path, kPropertiesInterface, "PropertiesChanged");
  signal << QString::fromLatin1(kSwitchBoxInterface)
         << QVariantMap{{QString::fromLatin1(name), value}} << QStringList{};
  m_bus.send(signal);
}

ApplicationAdaptor::ApplicationAdaptor(SwitchBoxBus* bus) : QDBusAbstractAdaptor(bus), m_bus(bus) {}

void ApplicationAdaptor::Activate(const QVariantMap& platformData) {
  m_bus->ShowStatusWindowFor(platformData);
}

// The standard application interface includes this method and ActivateAction, so both exist but
// answer with an error and ignore their arguments.
void ApplicationAdaptor::Open(const QStringList&, const QVariantMap&) {
  m_bus->Refuse(kNotSupportedError, QStringLiteral("the program opens no files"));
}

void ApplicationAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {
  m_bus->Refuse(kNotSupportedError, QStringLiteral("the program has no actions"));
}
