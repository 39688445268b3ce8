#include "platform/linux/dbus/SwitchBoxBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/AppContext.h"
#include "publish/SwitchChanges.h"

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kNoWindowError = "example.sup.SwitchBox1.Error.NoWindow";
constexpr const char* kNotSupportedError = "org.freedesktop.DBus.Error.NotSupported";
// A second start waits this long at most for the first instance's answer.
constexpr int kActivateTimeoutMs = 5000;

QString ProductWord(ProductVariant variant) {
  return variant == ProductVariant::Korvelanix ? QStringLiteral("Korvelanix")
                                               : QStringLiteral("Dravmino");
}

}  // namespace

// Forwards the worker's news to the bus object's thread. Taking the lock never waits for the
// bus: the user-interface thread holds it only to attach or detach.
class QueuedObserver : public StateObserver {
 public:
  void Attach(SwitchBoxBus* target) {
    std::lock_guard lock(mutex_);
    target_ = target;
  }
  void ConnectionChanged(bool connected) override {
    std::lock_guard lock(mutex_);
    if (target_ == nullptr) return;
    SwitchBoxBus* target = target_;
    QMetaObject::invokeMethod(
        target, [target, connected] { target->ApplyConnection(connected); }, Qt::QueuedConnection);
  }
  void SwitchesPublished(std::uint8_t previous, std::uint8_t bits) override {
    if (previous == bits) return;
    std::lock_guard lock(mutex_);
    if (target_ == nullptr) return;
    SwitchBoxBus* target = target_;
    QMetaObject::invokeMethod(
        target, [target, previous, bits] { target->ApplySwitches(previous, bits); },
        Qt::QueuedConnection);
  }

 private:
  std::mutex mutex_;
  SwitchBoxBus* target_ = nullptr;
};

namespace {
QueuedObserver& Forwarder() {
  static QueuedObserver* forwarder = new QueuedObserver;  // never destroyed: see Observer()
  return *forwarder;
}
}  // namespace

QString BusNameOf(ProductVariant variant) {
  return QStringLiteral("example.sup.") + ProductWord(variant);
}

QString ObjectPathOf(ProductVariant variant) {
  return QStringLiteral("/example/sup/") + ProductWord(variant);
}

SwitchBoxBus::SwitchBoxBus(AppContext& ctx, std::function<void()> showStatusWindow,
                           const char* programName)
    : ctx_(ctx),
      showStatusWindow_(std::move(showStatusWindow)),
      path_(ObjectPathOf(ctx.state.variant)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "%s: no D-Bus session bus; the D-Bus interface is off\n", programName);
    return;
  }
  new SwitchBoxAdaptor(this);
  new ApplicationAdaptor(this);
  // The object first, so that whoever sees the name appear finds it answering.
  if (!bus.registerObject(path_, this)) {
    std::fprintf(stderr,
                 "%s: the D-Bus object %s cannot be registered; the D-Bus interface is off\n",
                 programName, qPrintable(path_));
    return;
  }
  const QString name = BusNameOf(ctx.state.variant);
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    bus.unregisterObject(path_);
    std::fprintf(stderr, "%s: the D-Bus name %s is taken; the D-Bus interface is off\n",
                 programName, qPrintable(name));
    return;
  }
  published_ = true;
  Forwarder().Attach(this);
}

SwitchBoxBus::~SwitchBoxBus() {
  if (!published_) return;
  Forwarder().Attach(nullptr);
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(BusNameOf(ctx_.state.variant));
  bus.unregisterObject(path_);
}

StateObserver* SwitchBoxBus::Observer() { return published_ ? &Forwarder() : nullptr; }

void SwitchBoxBus::ShowStatusWindow() {
  if (!showStatusWindow_) {
    Refuse(kNoWindowError, QStringLiteral("the program runs without a display"));
    return;
  }
  showStatusWindow_();
}

void SwitchBoxBus::Refuse(const char* name, const QString& text) {
  if (calledFromDBus()) sendErrorReply(QString::fromLatin1(name), text);
}

void SwitchBoxBus::ApplyConnection(bool connected) {
  if (connected == connected_) return;
  connected_ = connected;
  EmitPropertyChanged("Connected", QVariant::fromValue(connected));
}

void SwitchBoxBus::ApplySwitches(std::uint8_t previous, std::uint8_t bits) {
  switches_ = bits;
  if (!published_) return;
  // The new value is in place before the signals go out, as the block holds the new byte
  // before the companion hears of it.
  QDBusConnection bus = QDBusConnection::sessionBus();
  for (const SwitchChange& change : ChangedSwitches(previous, bits)) {
    QDBusMessage signal = QDBusMessage::createSignal(path_, kSwitchBoxInterface, "SwitchChanged");
    signal << QVariant::fromValue(static_cast<uchar>(change.index))
           << QVariant::fromValue(change.pressed);
    bus.send(signal);
  }
  EmitPropertyChanged("Switches", QVariant::fromValue(static_cast<uchar>(bits)));
}

void SwitchBoxBus::EmitPropertyChanged(const char* name, const QVariant& value) {
  if (!published_) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(path_, kPropertiesInterface, "PropertiesChanged");
  signal << QString::fromLatin1(kSwitchBoxInterface)
         << QVariantMap{{QString::fromLatin1(name), value}} << QStringList{};
  QDBusConnection::sessionBus().send(signal);
}

SwitchBoxAdaptor::SwitchBoxAdaptor(SwitchBoxBus* bus) : QDBusAbstractAdaptor(bus), bus_(bus) {}

bool SwitchBoxAdaptor::Connected() const { return bus_->Connected(); }

uchar SwitchBoxAdaptor::Switches() const { return bus_->Switches(); }

void SwitchBoxAdaptor::ShowStatusWindow() { bus_->ShowStatusWindow(); }

ApplicationAdaptor::ApplicationAdaptor(SwitchBoxBus* bus) : QDBusAbstractAdaptor(bus), bus_(bus) {}

void ApplicationAdaptor::Activate(const QVariantMap&) { bus_->ShowStatusWindow(); }

void ApplicationAdaptor::Open(const QStringList&, const QVariantMap&) {
  bus_->Refuse(kNotSupportedError, QStringLiteral("the program opens no files"));
}

void ApplicationAdaptor::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {
  bus_->Refuse(kNotSupportedError, QStringLiteral("the program has no actions"));
}

void ActivateRunningInstance(ProductVariant variant, char* argv0) {
  int qtArgc = 1;
  char fallback[] = "korvelanix.exe";
  char* qtArgv[] = {argv0 != nullptr ? argv0 : fallback, nullptr};
  QCoreApplication application(qtArgc, qtArgv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(BusNameOf(variant), ObjectPathOf(variant),
                                                     kApplicationInterface, "Activate");
  // A launcher's start-up notification, passed on so that the window may take the focus.
  QVariantMap platformData;
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id != nullptr && *id) {
    platformData.insert(QStringLiteral("desktop-startup-id"), QString::fromLocal8Bit(id));
  }
  if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN"); token != nullptr && *token) {
    platformData.insert(QStringLiteral("activation-token"), QString::fromLocal8Bit(token));
  }
  call << platformData;
  bus.call(call, QDBus::Block, kActivateTimeoutMs);
}
