/*
 * Joins the key outlet to the status window's thread. A tick reloads the settings when their file
 * changed; a failure text goes the other way, from the key thread into m_notice under
 * m_noticeMutex, and a posted message then has the window's thread take it out and show it.
 */
#include "platform/win32/Win32KeyOutlet.h"

#include <utility>

#include "app/AppContext.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32WakeSignal.h"
#include "platform/win32/ui/TrayIcon.h"
#include "publish/NewsRelay.h"

Win32KeyOutlet::Win32KeyOutlet(AppContext& ctx, HWND window, KeyOutlet::InputFactory makeInput)
    : m_ctx(ctx),
      m_window(window),
      m_file(WideFromUtf8(ProfileOf(ctx.state.variant).commandName)),
      m_outlet(m_file, std::move(makeInput), *ctx.services.clock, *ctx.services.debug,
               std::make_unique<Win32WakeSignal>(), *this) {
  // The first look at the file answers true, so the settings are loaded here, before the outlet is
  // connected to the relay.
  OnTick();
  m_outlet.HearFrom(WorkerNewsRelay());
}

// The key thread has ended before the members go: no call of it comes after.
Win32KeyOutlet::~Win32KeyOutlet() { m_outlet.End(); }

void Win32KeyOutlet::OnTick() {
  if (m_file.ChangedSinceLastLook()) m_outlet.Reload();
}

void Win32KeyOutlet::OnNotice() {
  std::string text;
  {
    std::lock_guard lock(m_noticeMutex);
    text = std::exchange(m_notice, {});
  }
  // Two notices left before the first message is handled share one text: the second message finds
  // it empty.
  if (text.empty()) return;
  const std::wstring wide = WideFromUtf8(text);
  ShowTrayNotice(KeysUnavailableNotice(
      m_ctx.state.variant,
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size())));
}

void Win32KeyOutlet::LogLine(LogPriority priority, const std::string& line) {
  const std::wstring wide = WideFromUtf8("switches as keys: " + line);
  m_ctx.services.debug->WriteLine(
      priority, std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

void Win32KeyOutlet::TellUnavailable(const std::string& whyNot) {
  std::string text = whyNot;
  {
    std::lock_guard lock(m_noticeMutex);
    // A newer notice replaces one not yet shown; the old text is freed after the lock is released.
    std::swap(m_notice, text);
  }
  ::PostMessageW(m_window, kNoticeMessage, 0, 0);
}
