#pragma once

#include <windows.h>

#include "input/KeyOutlet.h"
#include "platform/win32/Win32KeySettingsFile.h"
#include "ui/TrayCommands.h"

struct AppContext;

// The switches as keys in the Windows program, run by the status window on its thread: the
// product's settings file (%APPDATA%\<product>-keys.conf) looked at on each refresh tick (one
// attribute query, no timer of its own), the worker's news posted to the window as messages,
// the debounce on a one-shot window timer that runs only while a change waits, and a tray
// balloon when the input cannot be sent. Everything down is released when the box goes, when
// the settings change, and at End (the window's destruction and the end of the session).
class Win32KeyOutlet : public KeyOutletHost, private NewsRelay::Waker {
 public:
  // Window messages and the timer of `window`, which hands them to the functions below. The
  // messages follow the tray icon's callback message (WM_TRAY_NOTIFY, WM_APP + 1) of the same
  // window: one taken for the other would leave the tray icon deaf.
  static constexpr UINT kNewsMessage = WM_TRAY_NOTIFY + 1;      // the relay's ring has news
  static constexpr UINT kSlowNewsMessage = WM_TRAY_NOTIFY + 2;  // one entry, packed into wParam
  static constexpr UINT_PTR kDebounceTimerId = 2;

  Win32KeyOutlet(AppContext& ctx, HWND window, KeyOutlet::InputFactory makeInput);
  ~Win32KeyOutlet() override;
  Win32KeyOutlet(const Win32KeyOutlet&) = delete;
  Win32KeyOutlet& operator=(const Win32KeyOutlet&) = delete;

  // The refresh tick: reads the settings again when the file changed.
  void OnTick();
  void OnNews() { WorkerNewsRelay().Drain(); }
  void OnSlowNews(WPARAM packed);
  void OnDebounceTimer();
  // Releases everything down; nothing is sent after it.
  void End();

 private:
  void StartTimer(std::uint32_t ms) override;
  void StopTimer() override;
  void LogLine(LogPriority priority, const std::string& line) override;
  void TellUnavailable(const std::string& whyNot) override;
  void SettingsApplied(const KeySettings&) override {}

  void Wake() override;
  void SendSlow(const WorkerNews& news) override;

  AppContext& m_ctx;
  HWND m_window;
  Win32KeySettingsFile m_file;
  KeyOutlet m_outlet;
};
