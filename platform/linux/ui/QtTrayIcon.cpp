#include "platform/linux/ui/QtTrayIcon.h"

#include <QCoreApplication>
#include <QMenu>
#include <QString>

#include "platform/linux/ui/QtArtwork.h"
#include "platform/linux/ui/TrayHosts.h"
#include "ui/TrayCommands.h"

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

void NameApplication(ProductVariant variant) {
  QCoreApplication::setApplicationName(QString::fromUtf16(ProfileOf(variant).displayName));
}

QtTrayIcon::QtTrayIcon(ProductVariant variant, QMenu* menu, QObject* parent)
    : QObject(parent),
      m_variant(variant),
      m_menu(menu),
      m_hosts(new TrayHosts(this)),
      m_connected(LoadIconResource(ChooseTrayIcon(variant, true).iconId)),
      m_disconnected(LoadIconResource(ChooseTrayIcon(variant, false).iconId)) {
  connect(m_hosts, &TrayHosts::Changed, this, &QtTrayIcon::OnHostsChanged);
}

bool QtTrayIcon::TrayAvailable() const { return m_hosts->Any(); }

void QtTrayIcon::Add(bool connected) {
  m_wanted = true;
  m_isConnected = connected;
  if (!m_icon && m_hosts->Any()) MakeIcon();
  ApplyState();
}

void QtTrayIcon::Remove() {
  m_wanted = false;
  if (m_icon) m_icon->hide();
}

void QtTrayIcon::ShowMessage(const QString& title, const QString& text) {
  if (m_icon) m_icon->showMessage(title, text, QSystemTrayIcon::Warning);
}

void QtTrayIcon::OnHostsChanged() {
  emit AvailabilityChanged();
  if (!m_wanted) return;
  if (!m_icon) {
    if (m_hosts->Any()) {
      MakeIcon();
      ApplyState();
    }
    return;
  }
  // An icon made before the StatusNotifierItem host came, and shown in no XEmbed tray: made
  // anew, so that Qt chooses with the host there. (Qt versions that keep their first answer
  // for the whole process keep waiting for an XEmbed tray.)
  if (!m_madeWithStatusNotifierHost && !m_hosts->XEmbedTray() && m_hosts->StatusNotifierHost()) {
    delete m_icon;
    m_icon = nullptr;
    MakeIcon();
    ApplyState();
  }
}

void QtTrayIcon::MakeIcon() {
  m_icon = new QSystemTrayIcon(this);
  m_icon->setContextMenu(m_menu);
  m_madeWithStatusNotifierHost = m_hosts->StatusNotifierHost();
  connect(m_icon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Which way Qt shows the icon, as it shows: an XEmbed icon is a window in the tray
            // with a place on the screen; a StatusNotifierItem host tells the program none.
            // Qt has no public call that names the way it chose; the geometry is what shows it.
            const bool statusNotifierItem = m_icon->geometry().isEmpty();
            if (const std::uint32_t message = TrayMouseMessageFor(reason, statusNotifierItem)) {
              emit MouseMessage(message);
            }
          });
}

void QtTrayIcon::ApplyState() {
  if (!m_icon) return;
  const TrayIconChoice choice = ChooseTrayIcon(m_variant, m_isConnected);
  m_icon->setIcon(m_isConnected ? m_connected : m_disconnected);
  m_icon->setToolTip(QString::fromUtf16(choice.tip));
  if (!m_icon->isVisible()) m_icon->show();
}
