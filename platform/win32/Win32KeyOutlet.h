#pragma once

#include <windows.h>

#include "input/KeyOutlet.h"
#include "platform/win32/Win32KeySettingsFile.h"
#include "ui/TrayCommands.h"

struct AppContext;

// The switches as keys in the Windows program, run by the status window on its thread: the
// product's settings file (%APPDATA%\<product>-keys.conf) looked at on each refresh tick (one
// attribute query, no timer of its own), the worker's news as a listener of the relay (the
// window's message queue wakes it: CKORVELANIXDlg), the debounce on a one-shot window timer that
// runs only while a change waits, and a tray balloon when the input cannot be sent. Everything down
// is released when the box goes, when the settings change, and at End (the window's destruction and
// the end of the session).
class Win32KeyOutlet : public KeyOutletHost {
 public:
  // The timer of `window`, which hands it to OnDebounceTimer.
  static constexpr UINT_PTR kDebounceTimerId = 2;

  Win32KeyOutlet(AppContext& ctx, HWND window, KeyOutlet::InputFactory makeInput);
  ~Win32KeyOutlet() override;
  Win32KeyOutlet(const Win32KeyOutlet&) = delete;
  Win32KeyOutlet& operator=(const Win32KeyOutlet&) = delete;

  // The refresh tick: reads the settings again when the file changed.
  void OnTick();
  void OnDebounceTimer();
  // Hears the worker's news on this thread: a relay listener until End.
  WorkerNewsListener& NewsListener() { return m_outlet; }
  // Releases everything down; nothing is sent after it.
  void End();

 private:
  void StartTimer(std::uint32_t ms) override;
  void StopTimer() override;
  void LogLine(LogPriority priority, const std::string& line) override;
  void TellUnavailable(const std::string& whyNot) override;
  void SettingsApplied(const KeySettings&) override {}

  AppContext& m_ctx;
  HWND m_window;
  Win32KeySettingsFile m_file;
  KeyOutlet m_outlet;
};
