#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "platform/win32/framework/AppFramework.h"
#include "platform/win32/ui/TrayIcon.h"
#include "publish/NewsRelay.h"
#include "ui/ProgramEnd.h"
#include "ui/StatusRefresh.h"
#include "ui/TrayCommands.h"

class Win32KeyOutlet;

// The status window: the program's only top-level window, created hidden at start-up. It owns
// the refresh timer (display and connection supervisor), the tray icon and its commands, and
// its destruction tears the shared block down and ends the program. Its message queue wakes
// the user-interface thread for the worker's news (the relay's waker: one posted message while
// news wait); the switches as keys hear the reader's thread themselves (Win32KeyOutlet), and the
// display and the supervisor read the state on the refresh tick.
class CKORVELANIXDlg : public CDialog,
                       private StatusView,
                       private StatusCommands,
                       private ProgramEndSteps,
                       private NewsRelay::Waker {
 public:
  // Posted by the worker's thread when news wait (NewsRelay). It follows the tray icon's
  // callback message (WM_TRAY_NOTIFY, WM_APP + 1) of the same window: one taken for the other
  // would leave the tray icon deaf.
  static constexpr UINT kNewsMessage = WM_TRAY_NOTIFY + 1;

  // Loads the window icon and creates the window, hidden, without a parent.
  explicit CKORVELANIXDlg(AppContext& ctx);
  ~CKORVELANIXDlg() override;

 protected:
  void DoDataExchange() override;
  BOOL OnInitDialog() override;
  bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnPaint() override;
  void OnDestroy() override;

 private:
  void OnTimer(UINT_PTR id);
  HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

  // The tray icon's commands.
  void BringUp();
  void RunAboutBox();
  void ConfirmExit();
  // The tray menu, with the profiles' radio items.
  void ShowMenu();
  // Removes the icon and destroys the window, whose destruction zeroes the block and ends the
  // program.
  void EndProgram();

  // StatusCommands, from the tray menu and the OK button.
  void HideStatusWindow() override;
  void ShowAboutBox() override { RunAboutBox(); }
  void BringUpStatusWindow() override { BringUp(); }
  void OpenUserManual() override;
  void ConfirmExitProgram() override { ConfirmExit(); }
  void ChooseProfile(std::size_t place) override;

  // ProgramEndSteps, for EndResidentProgram at the window's destruction.
  void ReleaseKeys() override;
  void StopRefresh() override;
  void RemoveTrayIcon() override { ::RemoveTrayIcon(); }

  // StatusView, driven by the refresh tick.
  void UpdateTrayIcon(bool connected) override;
  void ShowConnectedMark(bool visible) override;
  void ShowLed(int index, bool visible) override;
  // NewsRelay::Waker, on the worker's thread.
  void Wake() override;

  AppContext& m_ctx;
  // The system's arrival notices for the product's interface class (WM_DEVICECHANGE), from
  // initialisation to teardown; null when they could not be registered.
  void RegisterForArrivals();
  void OnDeviceChange(WPARAM event, LPARAM data);
  HDEVNOTIFY m_deviceNotify = nullptr;
  // The shell broadcasts this when its notification area (re)starts; the icon is added again.
  UINT m_taskbarCreatedMessage = 0;
  // The installer and uninstaller broadcast this to end a running copy before they replace or
  // remove its files: the same end as a confirmed Exit, without the question.
  UINT m_exitRequestMessage = 0;
  // The switches as keys (Win32KeyOutlet.h), from initialisation to teardown.
  std::unique_ptr<Win32KeyOutlet> m_keys;
  // The profiles' names as the tray menu last showed them, in its items' order.
  std::vector<std::string> m_menuProfiles;
  HICON m_hIcon = nullptr;
  CStatic m_led1;
  CStatic m_led2;
  CStatic m_led3;
  CStatic m_led4;
  CStatic m_led5;
  CStatic m_connectedMark;
  CStatic m_picture;
  CStatic* m_ledControls[kLedCount] = {};
};
