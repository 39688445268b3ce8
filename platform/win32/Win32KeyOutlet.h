#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "input/KeyOutlet.h"
#include "platform/win32/Win32KeySettingsFile.h"
#include "ui/TrayCommands.h"

struct AppContext;

// The switches as keys in the Windows program: the product's settings file
// (%APPDATA%\<product>-keys.conf) looked at on each refresh tick of the status window (one
// attribute query, no timer of its own), the switches heard on the reader's thread, and a tray
// balloon when the input cannot be sent. The keys go out through SendInput on the outlet's own
// key thread (input/KeyOutlet.h). Everything down is released when the box goes, when the
// settings change, and at End (the window's destruction and the end of the session).
//
// The status window's thread, except TellUnavailable, which the key thread calls.
class Win32KeyOutlet : public KeyOutletHost {
 public:
  // Posted to `window` when the key thread has a notice to show; it follows the tray icon's
  // callback message (WM_TRAY_NOTIFY, WM_APP + 1) and the news message (WM_TRAY_NOTIFY + 1) of
  // the same window: one taken for another would leave the tray icon or the news deaf.
  static constexpr UINT kNoticeMessage = WM_TRAY_NOTIFY + 2;

  Win32KeyOutlet(AppContext& ctx, HWND window, KeyOutlet::InputFactory makeInput);
  ~Win32KeyOutlet() override;
  Win32KeyOutlet(const Win32KeyOutlet&) = delete;
  Win32KeyOutlet& operator=(const Win32KeyOutlet&) = delete;

  // The refresh tick: reads the settings again when the file changed.
  void OnTick();
  // kNoticeMessage: shows the notice the key thread left.
  void OnNotice();
  // The settings last read (the tray menu's profiles).
  const KeyProfiles& Settings() const { return m_outlet.Settings(); }
  // The tray menu's choice of a profile: made active in the file and applied at once.
  void ChooseProfile(const std::string& name) { m_outlet.ChooseProfile(name); }
  // Releases everything down and stops the key thread; nothing is sent after it.
  void End() { m_outlet.End(); }

 private:
  void LogLine(LogPriority priority, const std::string& line) override;
  void TellUnavailable(const std::string& whyNot) override;
  void SettingsApplied(const KeyProfiles&) override {}

  AppContext& m_ctx;
  HWND m_window;
  Win32KeySettingsFile m_file;
  std::mutex m_noticeMutex;  // held only to move the text in or out
  std::string m_notice;
  KeyOutlet m_outlet;
};
