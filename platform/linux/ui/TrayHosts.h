#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;
class QSocketNotifier;
struct xcb_connection_t;

// The two kinds of notification area a Linux desktop may offer, followed as they come and go:
//
// - a StatusNotifierItem host: the watcher's name org.kde.StatusNotifierWatcher on the session
//   bus, and its IsStatusNotifierHostRegistered property with the StatusNotifierHostRegistered
//   and ...Unregistered signals (a watcher without a host shows nothing);
// - an XEmbed tray: an owner of the X selection _NET_SYSTEM_TRAY_S<screen>, seen through its
//   MANAGER message on the root window and the destruction of the owner's window. Followed only
//   when Qt runs on X11 (xcb), through an X connection of its own.
//
// Changed() is emitted after either answer changes. User-interface thread only; the Qt
// application must exist.
class TrayHosts : public QObject {
  Q_OBJECT

 public:
  explicit TrayHosts(QObject* parent = nullptr);
  ~TrayHosts() override;
  TrayHosts(const TrayHosts&) = delete;
  TrayHosts& operator=(const TrayHosts&) = delete;

  bool StatusNotifierHost() const { return m_statusNotifierHost; }
  bool XEmbedTray() const { return m_xembedOwner != 0; }
  bool Any() const { return StatusNotifierHost() || XEmbedTray(); }

 signals:
  void Changed();

 private slots:
  void OnHostRegistered();
  void OnHostUnregistered();

 private:
  void AskHostRegistered();
  void SetStatusNotifierHost(bool present);
  void FollowXEmbedSelection();
  void ReadXEvents();
  void TakeSelectionOwner();

  bool m_statusNotifierHost = false;
  QDBusServiceWatcher* m_watcher = nullptr;
  QDBusPendingCallWatcher* m_pendingAsk = nullptr;

  xcb_connection_t* m_x = nullptr;
  std::uint32_t m_root = 0;
  std::uint32_t m_selection = 0;
  std::uint32_t m_manager = 0;
  std::uint32_t m_xembedOwner = 0;
  QSocketNotifier* m_xNotifier = nullptr;
};
