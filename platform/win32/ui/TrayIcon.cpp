#include "platform/win32/ui/TrayIcon.h"

#include <cstddef>
#include <cwchar>

#include "ui/TrayCommands.h"

namespace {

struct TrayIconState {
  HWND window = nullptr;
  NOTIFYICONDATAW data{};
  HICON connected = nullptr;
  HICON disconnected = nullptr;
  bool loaded = false;
};

TrayIconState& State() {
  static TrayIconState state;
  return state;
}

// The record as far as guidItem (the shell's version-3 form): 952 bytes in a 32-bit process.
// The balloon icon that follows it with _WIN32_WINNT 0x0601 is never used, so both builds
// pass the version-3 size rather than sizeof.
constexpr DWORD kTrayRecordSize = offsetof(NOTIFYICONDATAW, guidItem) + sizeof(GUID);
#ifndef _WIN64
static_assert(kTrayRecordSize == 952);
#endif

HICON LoadAppIcon(int id) { return ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id)); }

}  // namespace

void SetTrayIconWindow(HWND window) { State().window = window; }

void AddTrayIcon(ProductVariant variant, bool connected) {
  TrayIconState& state = State();
  if (!state.loaded) {
    state.loaded = true;
    state.connected = LoadAppIcon(ChooseTrayIcon(variant, true).iconId);
    state.disconnected = LoadAppIcon(ChooseTrayIcon(variant, false).iconId);
  }
  const TrayIconChoice choice = ChooseTrayIcon(variant, connected);

  NOTIFYICONDATAW& data = state.data;
  data = NOTIFYICONDATAW{};
  data.cbSize = kTrayRecordSize;
  data.hWnd = state.window;
  data.uID = 0;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_TRAY_NOTIFY;
  data.hIcon = connected ? state.connected : state.disconnected;
  static_assert(sizeof(data.szTip) / sizeof(data.szTip[0]) == kTrayTipChars);
  std::wcsncpy(data.szTip, reinterpret_cast<const wchar_t*>(choice.tip), kTrayTipChars - 1);
  data.szTip[kTrayTipChars - 1] = L'\0';
  ::Shell_NotifyIconW(NIM_ADD, &data);
}

void RemoveTrayIcon() { ::Shell_NotifyIconW(NIM_DELETE, &State().data); }

void ShowTrayNotice(const DesktopNoticeText& text) {
  NOTIFYICONDATAW data = State().data;  // the icon as last added, with a balloon
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_WARNING;
  std::wcsncpy(data.szInfoTitle, reinterpret_cast<const wchar_t*>(text.title.c_str()),
               sizeof(data.szInfoTitle) / sizeof(data.szInfoTitle[0]) - 1);
  std::wcsncpy(data.szInfo, reinterpret_cast<const wchar_t*>(text.body.c_str()),
               sizeof(data.szInfo) / sizeof(data.szInfo[0]) - 1);
  ::Shell_NotifyIconW(NIM_MODIFY, &data);
}
