#include "platform/win32/ui/TrayMenu.h"

#include <shellapi.h>

#include <string>

#include "platform/DebugOutput.h"
#include "platform/win32/Win32Text.h"
#include "ui/TrayCommands.h"

void ShowTrayMenu(HWND window, ProductVariant variant,
                  const std::vector<ProfileMenuItem>& profiles) {
  // The items of the portable list, as the Linux tray shows them too.
  HMENU popup = ::CreatePopupMenu();
  if (popup == nullptr) return;
  for (const MenuItem& item : TrayMenuItems(variant)) {
    ::AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(item.id),
                  reinterpret_cast<const wchar_t*>(item.text));
  }
  if (!profiles.empty()) ::AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
  for (const ProfileMenuItem& item : profiles) {
    const std::wstring name = WideFromUtf8(item.name);
    ::AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(item.id), name.c_str());
    if (item.checked) {
      ::CheckMenuRadioItem(popup, static_cast<UINT>(item.id), static_cast<UINT>(item.id),
                           static_cast<UINT>(item.id), MF_BYCOMMAND);
    }
  }
  POINT cursor{};
  ::GetCursorPos(&cursor);
  // Without this the menu would not close when the user clicks elsewhere.
  ::SetForegroundWindow(window);
  ::TrackPopupMenu(popup, TPM_BOTTOMALIGN | TPM_LEFTALIGN | TPM_LEFTBUTTON, cursor.x, cursor.y, 0,
                   window, nullptr);
  ::DestroyMenu(popup);
}

int ForceForeground(HWND window) {
  // Windows may refuse the foreground to a background process. Sharing input state with the
  // foreground thread and setting the lock timeout to zero work around that; both are undone after
  // the switch, and the timeout is not written to the user profile.
  const DWORD foregroundThread = ::GetWindowThreadProcessId(::GetForegroundWindow(), nullptr);
  const DWORD windowThread = ::GetWindowThreadProcessId(window, nullptr);
  ::AttachThreadInput(windowThread, foregroundThread, TRUE);
  DWORD savedTimeout = 0;
  ::SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &savedTimeout, 0);
  ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(0), 0);
  ::SetForegroundWindow(window);
  ::SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                          reinterpret_cast<PVOID>(static_cast<UINT_PTR>(savedTimeout)), 0);
  ::AttachThreadInput(windowThread, foregroundThread, FALSE);
  return 0;
}

void OpenManual(DebugOutput& debug) {
  // A buffer of the system's longest path, so that a long folder is seen whole and never
  // opened cut; ManualPath then refuses what the shell's 260-character limit cannot hold.
  std::wstring module(32768, L'\0');
  const DWORD length =
      ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  // A cut path is reported as the full buffer size, 32768, while a complete one gives a smaller
  // length without the terminator.
  if (length == 0 || length >= module.size()) {
    debug.Write(u"The program's own path is not available; the manual is not opened.\n");
    return;
  }
  // Drops the unused zeros, which would otherwise count as part of the path.
  module.resize(length);
  const std::u16string_view modulePath(reinterpret_cast<const char16_t*>(module.data()),
                                       module.size());
  const std::optional<std::u16string> path = ManualPath(modulePath, u'\\');
  if (!path) {
    debug.Write(kManualPathTooLongText);
    return;
  }

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Points into `path`, which must outlive the shell call.
  info.lpFile = reinterpret_cast<const wchar_t*>(path->c_str());
  info.nShow = SW_SHOW;
  ::ShellExecuteExW(&info);
}
