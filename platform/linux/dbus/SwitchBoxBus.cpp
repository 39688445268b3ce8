#include "platform/linux/dbus/SwitchBoxBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <memory>

#include "app/AppContext.h"
#include "platform/Services.h"
#include "publish/SwitchChanges.h"

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kNoWindowError = "example.sup.SwitchBox1.Error.NoWindow";
constexpr const char* kNotSupportedError = "org.freedesktop.DBus.Error.NotSupported";

}  // namespace

SwitchBoxBus::SwitchBoxBus(AppContext& ctx, DescriptorWatch&,
                           std::function<void(const QVariantMap&)> showStatusWindow)
    : m_ctx(ctx),
      m_showStatusWindow(std::move(showStatusWindow)),
      m_path(ObjectPathOf(ctx.state.variant)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    Log(LogPriority::kNotice, QStringLiteral("no D-Bus session bus; the D-Bus interface is off"));
    return;
  }
  new SwitchBoxAdaptor(this);
  new ApplicationAdaptor(this);
  // The object first, so that whoever sees the name appear finds it answering.
  if (!bus.registerObject(m_path, this)) {
    Log(LogPriority::kWarning,
        QStringLiteral("the D-Bus object %1 cannot be registered; the D-Bus interface is off")
            .arg(m_path));
    return;
  }
  const QString name = BusNameOf(ctx.state.variant);
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    bus.unregisterObject(m_path);
    Log(LogPriority::kWarning,
        QStringLiteral("the D-Bus name %1 is taken; the D-Bus interface is off").arg(name));
    return;
  }
  m_published = true;
}

SwitchBoxBus::~SwitchBoxBus() {
  if (m_published) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(BusNameOf(m_ctx.state.variant));
    bus.unregisterObject(m_path);
  }
}

void SwitchBoxBus::Log(LogPriority priority, const QString& line) {
  m_ctx.services.debug->WriteLine(priority, line.toStdU16String());
}

void SwitchBoxBus::ShowStatusWindow(const QVariantMap& platformData) {
  if (!m_showStatusWindow) {
    Refuse(kNoWindowError, QStringLiteral("the program runs without a display"));
    return;
  }
  m_showStatusWindow(platformData);
}

void SwitchBoxBus::Refuse(const char* name, const QString& text) {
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
  QDBusConnection bus = QDBusConnection::sessionBus();
  for (const SwitchChange change : ChangesOf(switches)) {
    QDBusMessage signal = QDBusMessage::createSignal(m_path, kSwitchBoxInterface, "SwitchChanged");
    signal << QVariant::fromValue(static_cast<uchar>(change.index))
           << QVariant::fromValue(change.pressed);
    bus.send(signal);
  }
  EmitPropertyChanged("Switches", QVariant::fromValue(static_cast<uchar>(switches.bits)));
}

void SwitchBoxBus::SetKeys(const QString& keys, std::uint32_t debounceMs) {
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
  QDBusConnection::sessionBus().send(signal);
}

SwitchBoxAdaptor::SwitchBoxAdaptor(SwitchBoxBus* bus) : QDBusAbstractAdaptor(bus), m_bus(bus) {}

bool SwitchBoxAdaptor::Connected() const { return m_bus->Connected(); }

uchar SwitchBoxAdaptor::Switches() const { return m_bus->Switches(); }

QString SwitchBoxAdaptor::Keys() const { return m_bus->Keys(); }

uint SwitchBoxAdaptor::KeyDebounce() const { return m_bus->KeyDebounce(); }

void SwitchBoxAdaptor::ShowStatusWindow() { m_bus->ShowStatusWindow(); }

ApplicationAdaptor::ApplicationAdaptor(SwitchBoxBus* bus) : QDBusAbstractAdaptor(bus), m_bus(bus) {}

void ApplicationAdaptor::Activate(const QVariantMap& platformData) {
  m_bus->ShowStatusWindow(platformData);
}

void ApplicationAdaptor::Open(const QStringList&, const QVariantMap&) {
  m_bus->Refuse(kNotSupportedError, QStringLiteral("the program opens no files"));
}

void ApplicationAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {
  m_bus->Refuse(kNotSupportedError, QStringLiteral("the program has no actions"));
}
