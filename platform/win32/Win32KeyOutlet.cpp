/*
 * Ties the key outlet to the message loop of one window. The relay calls Wake or SendSlow, which
 * only post a message; the window hands it back to OnNews or OnSlowNews, and the relay then
 * delivers the news. The debounce timer goes the same way round, from StartTimer to
 * OnDebounceTimer.
 */
#include "platform/win32/Win32KeyOutlet.h"

#include "app/AppContext.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/ui/TrayIcon.h"

Win32KeyOutlet::Win32KeyOutlet(AppContext& ctx, HWND window, KeyOutlet::InputFactory makeInput)
    : m_ctx(ctx),
      m_window(window),
      m_file(WideFromUtf8(ProfileOf(ctx.state.variant).commandName)),
      m_outlet(m_file, std::move(makeInput), *ctx.services.clock, *ctx.services.debug, *this) {
  // The first look at the file counts as a change, so the settings are loaded before the relay can
  // deliver anything.
  OnTick();
  WorkerNewsRelay().AddListener(m_outlet);
  WorkerNewsRelay().Attach(this);
}

Win32KeyOutlet::~Win32KeyOutlet() {
  End();
  WorkerNewsRelay().Attach(nullptr);
  WorkerNewsRelay().RemoveListener(m_outlet);
}

void Win32KeyOutlet::OnTick() {
  if (m_file.ChangedSinceLastLook()) m_outlet.Reload();
}

// Reverses the packing of SendSlow: 0x050203 gives connection and connected true, previous 2 and
// bits 5.
void Win32KeyOutlet::OnSlowNews(WPARAM packed) {
  WorkerNews news;
  news.connection = (packed & 1u) != 0;
  news.connected = (packed & 2u) != 0;
  news.previous = static_cast<std::uint8_t>(packed >> 8);
  news.bits = static_cast<std::uint8_t>(packed >> 16);
  WorkerNewsRelay().DeliverSlow(news);
}

// A window timer repeats until it is killed. It is killed before the outlet is told, so that a
// timer started in response survives.
void Win32KeyOutlet::OnDebounceTimer() {
  ::KillTimer(m_window, kDebounceTimerId);
  m_outlet.TimerFired();
}

void Win32KeyOutlet::End() {
  m_outlet.End();
  // The worker's later news find no waker: nothing is posted to a window that is going.
  WorkerNewsRelay().Attach(nullptr);
}

// Setting the same id again replaces the running timer, so the wait starts over. A wait of 0
// becomes the shortest one the system allows.
void Win32KeyOutlet::StartTimer(std::uint32_t ms) {
  ::SetTimer(m_window, kDebounceTimerId, ms > 0 ? ms : USER_TIMER_MINIMUM, nullptr);
}

void Win32KeyOutlet::StopTimer() { ::KillTimer(m_window, kDebounceTimerId); }

void Win32KeyOutlet::LogLine(LogPriority priority, const std::string& line) {
  const std::wstring wide = WideFromUtf8("switches as keys: " + line);
  // The view points into wide, which must therefore stay alive for the whole call.
  m_ctx.services.debug->WriteLine(
      priority, std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

void Win32KeyOutlet::TellUnavailable(const std::string& whyNot) {
  const std::wstring wide = WideFromUtf8(whyNot);
  ShowTrayNotice(KeysUnavailableNotice(
      m_ctx.state.variant,
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size())));
}

void Win32KeyOutlet::Wake() { ::PostMessageW(m_window, kNewsMessage, 0, 0); }

void Win32KeyOutlet::SendSlow(const WorkerNews& news) {
  // Packed into the message itself: nothing to allocate or free.
  const WPARAM packed = (news.connection ? 1u : 0u) | (news.connected ? 2u : 0u) |
                        (static_cast<WPARAM>(news.previous) << 8) |
                        (static_cast<WPARAM>(news.bits) << 16);
  ::PostMessageW(m_window, kSlowNewsMessage, packed, 0);
}
