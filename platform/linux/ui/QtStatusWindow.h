#pragma once

#include <QDialog>
#include <QPixmap>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/ui/WindowForeground.h"
#include "ui/DesktopNotices.h"
#include "ui/ProgramEnd.h"
#include "ui/StatusRefresh.h"
#include "ui/TrayCommands.h"

struct AppContext;
class QCloseEvent;
class QContextMenuEvent;
class QKeyEvent;
class QMenu;
class QMessageBox;
class QPaintEvent;
class QPushButton;
class QtStatusLamp;
class QtTrayIcon;
class RefreshDriver;
class WorkerNewsListener;

// The exit confirmation for a display name: a warning box with Yes and No, No the default,
// the display name as caption and the formatted prompt as text (line break as "\n"), whose
// second sentence speaks of logging in again (the Windows one of restarting Windows).
std::unique_ptr<QMessageBox> MakeExitPrompt(const char16_t* displayName, QWidget* parent);

// The status window, the program's main window: a fixed panel with the product picture, the
// five lamps, the connection mark and an OK button that hides it. It is created hidden; its
// refresh (RefreshDriver) brings the panel and the tray icon up to the state, tells the device
// problems and runs the connection supervisor, every 100 ms while it is shown and on news and
// due moments while it is hidden. It owns the tray icon and the tray menu with their commands.
// A close request from the window manager only hides it, and so do Return (OK is the default
// button) and Escape (the cancel key): it is a dialog, to the keyboard and to assistive
// technology, that keeps an ordinary window's place with the window manager. The Menu key
// opens the tray menu over it.
//
// To assistive technology it is a dialog named after the product, holding the six lamps
// (QtStatusLamp: a name each, the state as description) and the OK button; the picture is
// painted on the window itself, so nothing announces it.
//
// User-interface thread only. Destroy() is the one way out (exit command, termination
// signal): it tears down in order (refresh, shared block, tray icon) and ends the event loop.
// Child widgets carry their resource names as object names ("IDC_LED1", ...), the tray menu
// its actions' ids as data.
class QtStatusWindow : public QDialog,
                       private StatusView,
                       private StatusCommands,
                       private ProgramEndSteps {
  Q_OBJECT

 public:
  explicit QtStatusWindow(AppContext& ctx);
  ~QtStatusWindow() override;
  QtStatusWindow(const QtStatusWindow&) = delete;
  QtStatusWindow& operator=(const QtStatusWindow&) = delete;

  // Stops the refresh, zeroes and releases the shared block, removes the tray icon and
  // asks the event loop to end with exit code 0. Only the first call does the work.
  void Destroy();

  // A tray menu command (ID_MENU_*), as the menu delivers it after closing.
  void OnCommand(int commandId);
  // A tray callback with its mouse message (WM_LBUTTONDBLCLK, ...).
  void OnTrayMouseMessage(std::uint32_t message);
  // Brings the status window up as the operation test command does (guarded), and to the
  // front when it is up already but buried; `request` is what a launcher or a second start
  // handed over for the focus.
  void BringUp(const ActivationRequest& request = {});
  // Hears the worker's news (the lamps, the tray icon and the notices): a relay listener for
  // as long as the window lives.
  WorkerNewsListener& NewsListener();
  // What releases the keys at the end (EndResidentProgram); empty: nothing to release.
  void SetReleaseKeys(std::function<void()> releaseKeys) { m_releaseKeys = std::move(releaseKeys); }
  // The tray menu's radio items of the profiles of the switches as keys, as the settings file
  // now says (none for one profile); `choose` is called with a profile's name when its item is
  // chosen, after the menu has closed.
  void ShowProfiles(const ProfileChoice& choice);
  void OnProfileChosen(std::function<void(const std::string&)> choose);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Escape, as a dialog's cancel: hides the window like OK.
  void reject() override;

 private:
  void UpdateTrayIcon(bool connected) override;
  void ShowConnectedMark(bool visible) override;
  void ShowLed(int index, bool visible) override;

  void HideStatusWindow() override { HideByUser(); }
  void ShowAboutBox() override { ShowAbout(); }
  void BringUpStatusWindow() override { BringUp(); }
  void OpenUserManual() override { OpenManual(); }
  void ConfirmExitProgram() override { ConfirmExit(); }
  void ChooseProfile(std::size_t place) override;

  void BuildPanel();
  void BuildTrayMenu();
  void HideByUser();
  void PopUpTrayMenu();
  void ShowAbout();
  void TellDeviceProblems();
  void OpenManual();
  void ConfirmExit();
  void Teardown();
  void ReleaseKeys() override {
    if (m_releaseKeys) m_releaseKeys();
  }
  void StopRefresh() override;
  void RemoveTrayIcon() override;
  std::function<void()> m_releaseKeys;

  AppContext& m_ctx;
  QPixmap m_picture;
  QRect m_pictureRect;
  QPushButton* m_ok = nullptr;
  std::array<QtStatusLamp*, kLedCount> m_leds{};
  QtStatusLamp* m_connectedMark = nullptr;
  QMenu* m_trayMenu = nullptr;
  std::vector<QAction*> m_profileActions;   // the separator, then one per profile
  std::vector<std::string> m_profileNames;  // of those items, in their order
  std::function<void(const std::string&)> m_chooseProfile;
  QtTrayIcon* m_tray = nullptr;
  RefreshDriver* m_refresh = nullptr;  // a child
  bool m_tornDown = false;
  DesktopNoticeState m_notices;
};
