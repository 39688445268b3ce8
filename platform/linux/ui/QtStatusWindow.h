#pragma once

#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

#include "ui/DesktopNotices.h"
#include "ui/StatusRefresh.h"

struct AppContext;
class QCloseEvent;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class QtTrayIcon;

// The exit confirmation for a display name: a warning box with Yes and No, No the default,
// the display name as caption and the formatted prompt as text (line break as "\n"), whose
// second sentence speaks of logging in again (the Windows one of restarting Windows).
std::unique_ptr<QMessageBox> MakeExitPrompt(const char16_t* displayName, QWidget* parent);

// The status window, the program's main window: a fixed panel with the product picture, the
// five lamps, the connection mark and an OK button that hides it. It is created hidden; its
// 100 ms timer refreshes the panel and runs the connection supervisor whether it is shown or
// not. It owns the tray icon and the tray menu with their commands. A close request from the
// window manager only hides it; Enter and Escape do nothing, as it is no dialog.
//
// User-interface thread only. Destroy() is the one way out (exit command, termination
// signal): it tears down in order (timer, shared block, tray icon) and ends the event loop.
// Child widgets carry their resource names as object names ("IDC_LED1", ...), the tray menu
// its actions' ids as data.
class QtStatusWindow : public QWidget, private StatusView {
  Q_OBJECT

 public:
  explicit QtStatusWindow(AppContext& ctx);
  ~QtStatusWindow() override;
  QtStatusWindow(const QtStatusWindow&) = delete;
  QtStatusWindow& operator=(const QtStatusWindow&) = delete;

  // Stops the refresh timer, zeroes and releases the shared block, removes the tray icon and
  // asks the event loop to end with exit code 0. Only the first call does the work.
  void Destroy();

  // A tray menu command (ID_MENU_*), as the menu delivers it after closing.
  void OnCommand(int commandId);
  // A tray callback with its mouse message (WM_LBUTTONDBLCLK, ...).
  void OnTrayMouseMessage(std::uint32_t message);
  // Brings the status window up as the operation test command does (guarded).
  void BringUp();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void UpdateTrayIcon(bool connected) override;
  void ShowConnectedMark(bool visible) override;
  void ShowLed(int index, bool visible) override;

  void BuildPanel();
  void BuildTrayMenu();
  void HideByUser();
  void ShowAbout();
  void TellDeviceProblems();
  void OpenManual();
  void ConfirmExit();
  void Teardown();

  AppContext& m_ctx;
  QLabel* m_picture = nullptr;
  QPushButton* m_ok = nullptr;
  std::array<QLabel*, kLedCount> m_leds{};
  QLabel* m_connectedMark = nullptr;
  QMenu* m_trayMenu = nullptr;
  QtTrayIcon* m_tray = nullptr;
  QTimer m_refreshTimer;
  bool m_tornDown = false;
  DesktopNoticeState m_notices;
  bool m_trayAvailable = true;
  std::uint32_t m_trayAskedTick = 0;
};
