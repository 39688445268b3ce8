#include "input/KeyOutlet.h"

#include "app/Resources.h"
#include "input/KeysCommand.h"
#include "platform/Clock.h"

DesktopNoticeText KeysUnavailableNotice(ProductVariant variant, std::u16string_view why) {
  return ProductNotice(variant, KSW_U16(KSW_TEXT_NOTICE_KEYS_UNAVAILABLE) + std::u16string(why));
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

void KeyOutlet::SendOnWorkerThread(NewsRelay& relay) {
  if (m_ended || m_relay != nullptr) return;
  m_relay = &relay;
  relay.SetWorkerListener(&m_workerSide);
  std::lock_guard lock(m_mutex);
  UseWorkerThreadIfAllowed();
}

void KeyOutlet::Reload() {
  if (m_ended) return;
  std::vector<std::string> problems;
  const KeySettings settings = LoadKeySettings(m_store, problems);
  for (const std::string& problem : problems) m_host.LogLine(LogPriority::kWarning, problem);
  std::string whyNot;
  bool tell = false;
  bool changed = false;
  {
    std::lock_guard lock(m_mutex);
    changed = !(settings == m_keys.Settings());
    // The same settings again: only a backend that could not be opened is tried again.
    if (!changed && m_backend != SwitchKeys::Backend::kUnavailable) return;
    m_backend = m_keys.Configure(settings, whyNot);
    tell = m_backend == SwitchKeys::Backend::kUnavailable && (changed || whyNot != m_toldWhyNot);
    if (m_backend != SwitchKeys::Backend::kUnavailable) m_toldWhyNot.clear();
    if (tell) m_toldWhyNot = whyNot;
    UseWorkerThreadIfAllowed();
    ArmTimer();
  }
  // Outside the lock: the host may take its time, and the worker's thread never waits for it.
  if (tell) {
    m_host.LogLine(LogPriority::kWarning, whyNot);
    m_host.TellUnavailable(whyNot);
  }
  if (changed) m_host.SettingsApplied(m_keys.Settings());
}

void KeyOutlet::TimerFired() {
  std::lock_guard lock(m_mutex);
  m_timerRunning = false;
  if (m_ended) return;
  m_keys.Poll(m_clock.TickCount());
  ArmTimer();
}

void KeyOutlet::End() {
  // Outside the lock: the worker's thread holds the relay's lock while it waits for ours.
  if (m_relay != nullptr) m_relay->SetWorkerListener(nullptr);
  m_relay = nullptr;
  std::lock_guard lock(m_mutex);
  if (m_ended) return;
  m_ended = true;
  m_keys.ReleaseAll();
  if (m_timerRunning) m_host.StopTimer();
  m_timerRunning = false;
}

void KeyOutlet::ConnectionChanged(bool connected) {
  std::lock_guard lock(m_mutex);
  if (m_ended || connected) return;
  if (!m_onWorkerThread) m_keys.Disconnected();
  ArmTimer();
}

void KeyOutlet::SwitchesPublished(const PublishedSwitches& switches) {
  std::lock_guard lock(m_mutex);
  if (m_ended) return;
  if (!m_onWorkerThread) m_keys.SwitchesChanged(switches.bits, m_clock.TickCount());
  ArmTimer();
}

// The worker's side stores what it saw before it looks whether it sends, and the
// user-interface thread sets that it does before it reads what the worker saw (both sequentially
// consistent): each news is then sent by one side or the other, or by both, which does no harm
// (the same switches twice are no change).
void KeyOutlet::WorkerSide::ConnectionChanged(bool connected) {
  m_outlet.m_workerSaw = connected ? 0x100 : 0;
  if (connected || !m_outlet.m_onWorkerThread) return;
  std::lock_guard lock(m_outlet.m_mutex);
  if (!m_outlet.m_ended) m_outlet.m_keys.Disconnected();
}

void KeyOutlet::WorkerSide::SwitchesPublished(const PublishedSwitches& switches) {
  m_outlet.m_workerSaw = static_cast<std::uint16_t>(0x100 | switches.bits);
  if (!m_outlet.m_onWorkerThread) return;
  std::lock_guard lock(m_outlet.m_mutex);
  if (!m_outlet.m_ended) {
    m_outlet.m_keys.SwitchesChanged(switches.bits, m_outlet.m_clock.TickCount());
  }
}

void KeyOutlet::UseWorkerThreadIfAllowed() {
  if (m_onWorkerThread || m_relay == nullptr || m_backend != SwitchKeys::Backend::kOpen ||
      !m_input.SendsFromAnyThread()) {
    return;
  }
  m_onWorkerThread = true;
  // The news this thread has not heard yet are the worker's now: catch up with what it saw, as
  // those news would have.
  const std::uint16_t saw = m_workerSaw;
  if (saw & 0x100) {
    m_keys.SwitchesChanged(static_cast<std::uint8_t>(saw), m_clock.TickCount());
  } else {
    m_keys.Disconnected();
  }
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
