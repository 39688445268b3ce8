#include "platform/linux/dbus/SecondStart.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <cstdlib>

#include "platform/linux/dbus/BusNames.h"

namespace {

// A second start waits this long at most for the first instance's answer.
constexpr int kActivateTimeoutMs = 5000;

}  // namespace

void ActivateRunningInstance(ProductVariant variant, char* argv0) {
  int qtArgc = 1;
  char* qtArgv[] = {argv0, nullptr};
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
