#include "input/KeyOutlet.h"

#include "input/KeysCommand.h"
#include "platform/Clock.h"

DesktopNoticeText KeysUnavailableNotice(ProductVariant variant, std::u16string_view why) {
  return ProductNotice(variant,
                       u"スイッチをキーやクリックとして送れません。" + std::u16string(why));
}

bool KeyOutlet::LazyInput::Open(std::string& whyNot) {
  if (!m_input) m_input = m_make();
  if (!m_input) {
    whyNot = "this system has no way to send keys";
    return false;
  }
  return m_input->Open(whyNot);
}

KeyOutlet::KeyOutlet(KeySettingsStore& store, InputFactory makeInput, Clock& clock,
                     DebugOutput& log, KeyOutletHost& host)
    : m_store(store),
      m_clock(clock),
      m_host(host),
      m_input(std::move(makeInput)),
      m_keys(m_input, log) {}

KeyOutlet::~KeyOutlet() { End(); }

void KeyOutlet::Reload() {
  if (m_ended) return;
  std::vector<std::string> problems;
  const KeySettings settings = LoadKeySettings(m_store, problems);
  for (const std::string& problem : problems) m_host.LogLine(LogPriority::kWarning, problem);
  const bool changed = !(settings == m_keys.Settings());
  // The same settings again: only a backend that could not be opened is tried again.
  if (!changed && m_backend != SwitchKeys::Backend::kUnavailable) return;
  std::string whyNot;
  m_backend = m_keys.Configure(settings, whyNot);
  if (m_backend == SwitchKeys::Backend::kUnavailable && (changed || whyNot != m_toldWhyNot)) {
    m_host.LogLine(LogPriority::kWarning, whyNot);
    m_host.TellUnavailable(whyNot);
    m_toldWhyNot = whyNot;
  }
  if (m_backend != SwitchKeys::Backend::kUnavailable) m_toldWhyNot.clear();
  if (changed) m_host.SettingsApplied(m_keys.Settings());
  ArmTimer();
}

void KeyOutlet::TimerFired() {
  m_timerRunning = false;
  if (m_ended) return;
  m_keys.Poll(m_clock.TickCount());
  ArmTimer();
}

void KeyOutlet::End() {
  if (m_ended) return;
  m_ended = true;
  m_keys.ReleaseAll();
  if (m_timerRunning) m_host.StopTimer();
  m_timerRunning = false;
}

void KeyOutlet::ConnectionChanged(bool connected) {
  if (m_ended || connected) return;
  m_keys.Disconnected();
  ArmTimer();
}

void KeyOutlet::SwitchesPublished(std::uint8_t, std::uint8_t bits) {
  if (m_ended) return;
  m_keys.SwitchesChanged(bits, m_clock.TickCount());
  ArmTimer();
}

void KeyOutlet::ArmTimer() {
  // A timer runs only while a debounced change waits: no wake-ups otherwise.
  const std::optional<std::uint32_t> due = m_keys.MsUntilDue(m_clock.TickCount());
  if (due) {
    m_host.StartTimer(*due);
    m_timerRunning = true;
  } else if (m_timerRunning) {
    m_host.StopTimer();
    m_timerRunning = false;
  }
}
