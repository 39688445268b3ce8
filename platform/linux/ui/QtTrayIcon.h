#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <cstdint>

#include "app/Variant.h"

class QMenu;

// The mouse message of the tray callback that a Qt activation stands for (0: none of those the
// program acts on). On an XEmbed tray Qt reports the left double-click as such; on a
// StatusNotifierItem host there is no double-click and the host's activation (a left click)
// is the user's way to bring the window up, so it counts as the double-click there. The right
// button is served by the context menu itself.
std::uint32_t TrayMouseMessageFor(QSystemTrayIcon::ActivationReason reason,
                                  bool statusNotifierHost);

// The notification-area icon: the variant's connected and not-connected images and tips.
// Add() on a shown icon changes its image and tip in place. When no tray host runs
// the icon waits and appears as soon as one does, also after the host restarts (Qt re-docks
// a visible icon whenever the tray manager selection changes hands).
// User-interface thread only.
class QtTrayIcon : public QObject {
  Q_OBJECT

 public:
  // `menu` opens on the right button (or is the host's context menu); it must outlive this.
  QtTrayIcon(ProductVariant variant, QMenu* menu, QObject* parent = nullptr);

  // Shows the icon with the image and tip of `connected`.
  void Add(bool connected);
  // Takes the icon away; harmless when it is not there.
  void Remove();
  // A message from the icon (a balloon, or the desktop's notification for the icon).
  void ShowMessage(const QString& title, const QString& text);

 signals:
  // A tray callback, as the mouse message it carries.
  void MouseMessage(std::uint32_t message);

 private:
  ProductVariant m_variant;
  QSystemTrayIcon m_icon;
  QIcon m_connected;
  QIcon m_disconnected;
  bool m_statusNotifierHost;
};
