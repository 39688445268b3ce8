#include "platform/win32/Win32KeyOutlet.h"

#include "app/AppContext.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/ui/TrayIcon.h"

Win32KeyOutlet::Win32KeyOutlet(AppContext& ctx, HWND window, KeyOutlet::InputFactory makeInput)
    : m_ctx(ctx),
      m_window(window),
      m_file(WideFromUtf8(ProfileOf(ctx.state.variant).commandName)),
      m_outlet(m_file, std::move(makeInput), *ctx.services.clock, *ctx.services.debug, *this) {
  OnTick();
}

Win32KeyOutlet::~Win32KeyOutlet() { End(); }

void Win32KeyOutlet::OnTick() {
  if (m_file.ChangedSinceLastLook()) m_outlet.Reload();
}

void Win32KeyOutlet::OnDebounceTimer() {
  ::KillTimer(m_window, kDebounceTimerId);
  m_outlet.TimerFired();
}

void Win32KeyOutlet::End() { m_outlet.End(); }

void Win32KeyOutlet::StartTimer(std::uint32_t ms) {
  ::SetTimer(m_window, kDebounceTimerId, ms > 0 ? ms : USER_TIMER_MINIMUM, nullptr);
}

void Win32KeyOutlet::StopTimer() { ::KillTimer(m_window, kDebounceTimerId); }

void Win32KeyOutlet::LogLine(LogPriority priority, const std::string& line) {
  const std::wstring wide = WideFromUtf8("switches as keys: " + line);
  m_ctx.services.debug->WriteLine(
      priority, std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

void Win32KeyOutlet::TellUnavailable(const std::string& whyNot) {
  const std::wstring wide = WideFromUtf8(whyNot);
  ShowTrayNotice(KeysUnavailableNotice(
      m_ctx.state.variant,
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size())));
}
