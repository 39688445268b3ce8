#include "platform/linux/ui/QtTrayIcon.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QMenu>
#include <QString>

#include "platform/linux/ui/QtArtwork.h"
#include "ui/TrayCommands.h"

namespace {

// Qt serves the icon through a StatusNotifierItem host when the session bus has a watcher
// with a registered host; otherwise through the XEmbed tray. The same question, asked once.
bool StatusNotifierHostRegistered() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                         QStringLiteral("/StatusNotifierWatcher"),
                         QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
  return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

}  // namespace

std::uint32_t TrayMouseMessageFor(QSystemTrayIcon::ActivationReason reason,
                                  bool statusNotifierHost) {
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      return kMouseLeftDoubleClick;
    case QSystemTrayIcon::Trigger:
      return statusNotifierHost ? kMouseLeftDoubleClick : 0;
    default:
      return 0;
  }
}

QtTrayIcon::QtTrayIcon(ProductVariant variant, QMenu* menu, QObject* parent)
    : QObject(parent),
      m_variant(variant),
      m_icon(this),
      m_connected(LoadIconResource(ChooseTrayIcon(variant, true).iconId)),
      m_disconnected(LoadIconResource(ChooseTrayIcon(variant, false).iconId)),
      m_statusNotifierHost(StatusNotifierHostRegistered()) {
  m_icon.setContextMenu(menu);
  connect(&m_icon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (const std::uint32_t message = TrayMouseMessageFor(reason, m_statusNotifierHost)) {
              emit MouseMessage(message);
            }
          });
}

void QtTrayIcon::Add(bool connected) {
  const TrayIconChoice choice = ChooseTrayIcon(m_variant, connected);
  m_icon.setIcon(connected ? m_connected : m_disconnected);
  m_icon.setToolTip(QString::fromUtf16(choice.tip));
  m_icon.show();
}

void QtTrayIcon::Remove() { m_icon.hide(); }

void QtTrayIcon::ShowMessage(const QString& title, const QString& text) {
  m_icon.showMessage(title, text, QSystemTrayIcon::Warning);
}
