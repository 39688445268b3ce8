#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <cstdint>

#include "app/Variant.h"

class QMenu;
class TrayHosts;

// The mouse message of the tray callback that a Qt activation stands for (0: none of those the
// program acts on). On an XEmbed tray Qt reports the left double-click as such; on a
// StatusNotifierItem host there is no double-click and the host's activation (a left click)
// is the user's way to bring the window up, so it counts as the double-click there. The right
// button is served by the context menu itself.
std::uint32_t TrayMouseMessageFor(QSystemTrayIcon::ActivationReason reason,
                                  bool statusNotifierHost);

// Names the Qt application for the desktop: the product's display name as the application
// name, which Qt publishes as the StatusNotifierItem's Title and Id (hosts list and speak the
// items by it). Call once, after the Qt application is made.
void NameApplication(ProductVariant variant);

// The notification-area icon: the variant's connected and not-connected images and tips.
//
// Qt chooses how to show the icon (a StatusNotifierItem, or an XEmbed tray window) once, when
// the icon is made, from what the desktop offers at that moment. So the icon is made only when
// a tray host is there (TrayHosts), and made anew when a StatusNotifierItem host comes while
// the icon is shown nowhere, so that a panel that starts after the program still gets it.
// Qt re-docks an XEmbed icon itself whenever the tray selection changes hands, and
// re-registers a StatusNotifierItem with a watcher that restarts.
//
// Add() on a shown icon changes its image and tip in place. User-interface thread only.
class QtTrayIcon : public QObject {
  Q_OBJECT

 public:
  // `menu` opens on the right button (or is the host's context menu); it must outlive this.
  QtTrayIcon(ProductVariant variant, QMenu* menu, QObject* parent = nullptr);

  // Shows the icon with the image and tip of `connected` (as soon as a tray host is there).
  void Add(bool connected);
  // Takes the icon away; harmless when it is not there.
  void Remove();
  // A message from the icon (a balloon, or the desktop's notification for the icon).
  void ShowMessage(const QString& title, const QString& text);
  // Whether the desktop has a notification area now: a StatusNotifierItem host, or an XEmbed
  // tray when Qt runs on X11. Asks nothing of Qt (Qt's own question fixes its choice).
  bool TrayAvailable() const;

 signals:
  // A tray callback, as the mouse message it carries.
  void MouseMessage(std::uint32_t message);
  // TrayAvailable may answer otherwise now (a host came or went).
  void AvailabilityChanged();

 private:
  void OnHostsChanged();
  void MakeIcon();
  void ApplyState();

  ProductVariant m_variant;
  QMenu* m_menu;
  TrayHosts* m_hosts;
  QSystemTrayIcon* m_icon = nullptr;  // a child of this object
  QIcon m_connected;
  QIcon m_disconnected;
  bool m_wanted = false;
  bool m_isConnected = false;
  // A StatusNotifierItem host was there when the icon was made (Qt chose with it). Kept so
  // that a host that restarts does not make an icon that Qt already shows there anew.
  bool m_madeWithStatusNotifierHost = false;
};
