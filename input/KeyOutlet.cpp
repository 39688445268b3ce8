#include "input/KeyOutlet.h"

#include <system_error>
#include <utility>
#include <vector>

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

// What the key thread owns, and where the behaviour's effects go: through the backend once it
// is open. A refusal is logged once per profile: a backend that refuses one event usually
// refuses them all.
struct KeyOutlet::Owned : SwitchOutput {
  explicit Owned(KeyOutlet& outlet)
      : host(outlet.m_host), input(outlet.m_makeInput), behaviour(*this) {}
  void Key(InputKey key, bool down) override {
    if (open && !input.Send(key, down)) {
      Refused(down ? "the system refused a switch's key press; it is not held down"
                   : "the system refused a switch's key release");
    }
  }
  void MovePointer(int dx, int dy) override {
    if (open && !input.MovePointer(dx, dy)) Refused("the system refused a pointer movement");
  }
  void Scroll(int steps) override {
    if (open && !input.Scroll(steps)) Refused("the system refused a wheel step");
  }
  void Refused(const char* what) {
    if (refusalTold) return;
    refusalTold = true;
    host.LogLine(LogPriority::kWarning, what);
  }

  KeyOutletHost& host;
  LazyInput input;
  SwitchBehaviour behaviour;
  KeyProfile profile;  // the bindings and timings `behaviour` has
  bool open = false;
  bool refusalTold = false;
  SwitchMailbox::State applied;  // the switches as `behaviour` last took them
  std::string toldWhyNot;        // the reason last told, so that it is told once
};

KeyOutlet::KeyOutlet(KeySettingsStore& store, InputFactory makeInput, Clock& clock,
                     DebugOutput& log, std::unique_ptr<WakeSignal> wake, KeyOutletHost& host)
    : m_store(store),
      m_makeInput(std::move(makeInput)),
      m_clock(clock),
      m_log(log),
      m_host(host),
      m_wake(std::move(wake)),
      m_settings(std::make_shared<const KeyProfiles>(
          KeyProfiles{{KeyProfile{std::string(kDefaultProfileName)}}})) {
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error& error) {
    m_ended = true;
    m_host.LogLine(
        LogPriority::kWarning,
        std::string("no thread for the keys, the switches type nothing: ") + error.what());
  }
}

KeyOutlet::~KeyOutlet() { End(); }

void KeyOutlet::HearFrom(NewsRelay& relay) {
  if (m_ended || m_relay != nullptr) return;
  m_relay = &relay;
  relay.SetWorkerListener(&m_readerSide);
}

void KeyOutlet::Reload() {
  if (m_ended) return;
  std::string problem;
  auto settings = std::make_shared<const KeyProfiles>(LoadKeyProfiles(m_store, problem));
  if (!problem.empty()) m_host.LogLine(LogPriority::kWarning, problem);
  const bool changed = !(*settings == *m_settings);
  if (changed) m_settings = std::move(settings);
  // Handed over even when unchanged: a backend that could not be opened is tried again. The
  // snapshot it replaces, if the key thread never took it, is let go outside the lock.
  std::shared_ptr<const KeyProfiles> replaced;
  {
    std::lock_guard lock(m_handOverMutex);
    replaced = std::exchange(m_handOver, m_settings);
  }
  m_wake->Signal();
  if (changed) m_host.SettingsApplied(*m_settings);
}

void KeyOutlet::ChooseProfile(const std::string& name) {
  if (m_ended) return;
  std::string error;
  if (!::ChooseProfile(m_store, name, error)) {
    m_host.LogLine(LogPriority::kWarning, error);
    return;
  }
  Reload();
}

void KeyOutlet::End() {
  if (m_relay != nullptr) m_relay->SetWorkerListener(nullptr);
  m_relay = nullptr;
  m_ended = true;
  if (!m_thread.joinable()) return;
  m_stop = true;
  m_wake->Signal();
  m_thread.join();
}

void KeyOutlet::ReaderSide::ConnectionChanged(bool connected) {
  // A new connection changes nothing by itself: every switch counts as off until its first
  // report, as after the box went.
  if (!connected) m_outlet.Post(false, 0);
}

void KeyOutlet::ReaderSide::SwitchesPublished(const PublishedSwitches& switches) {
  m_outlet.Post(true, switches.bits);
}

void KeyOutlet::Post(bool connected, std::uint8_t bits) {
  // The latest state first, then whether the key thread listens (both sequentially
  // consistent, as is the key thread's store of m_listening before its look at the latest
  // state): a change is then queued, or seen by the key thread's catch-up, or both.
  const SwitchMailbox::State state = m_mailbox.Publish(connected, bits);
  if (!m_listening.load()) return;
  m_mailbox.Queue(state, m_clock.TickCount());
  m_wake->Signal();
}

void KeyOutlet::Run() {
  Owned owned(*this);
  while (!m_stop.load()) {
    std::shared_ptr<const KeyProfiles> settings;
    {
      std::lock_guard lock(m_handOverMutex);
      settings = std::move(m_handOver);
    }
    if (settings) Configure(owned, settings->Active());
    TakeNews(owned);
    const std::uint32_t now = m_clock.TickCount();
    owned.behaviour.Poll(now);
    // No deadline (no switch on, nothing pending): asleep until the next news, settings or
    // stop.
    m_wake->Wait(owned.behaviour.MsUntilDue(now));
  }
  owned.behaviour.ReleaseAll();
}

void KeyOutlet::Configure(Owned& owned, const KeyProfile& profile) {
  // The switches as they stand before the change, taken with the old settings: a switch that
  // is on then does nothing until it has gone off.
  TakeNews(owned);
  CatchUp(owned);
  const bool changed =
      !(profile.bindings == owned.profile.bindings && profile.timings == owned.profile.timings);
  if (changed) {
    owned.behaviour.Configure(profile.bindings, profile.timings);
    owned.profile = profile;
    owned.refusalTold = false;
  }
  const bool needed = AnyAction(profile.bindings);
  std::string whyNot;
  if (needed && !owned.open && owned.input.Open(whyNot)) {
    // What the behaviour sent while there was no backend went nowhere: it starts afresh, so
    // that nothing goes up that never went down.
    owned.behaviour.Configure(profile.bindings, profile.timings);
    owned.open = true;
  }
  m_listening = needed;
  // A change published before m_listening was set went into no ring: take it here.
  CatchUp(owned);
  if (!needed || owned.open) {
    owned.toldWhyNot.clear();
    return;
  }
  if (!changed && whyNot == owned.toldWhyNot) return;
  owned.toldWhyNot = whyNot;
  m_host.LogLine(LogPriority::kWarning, whyNot);
  m_host.TellUnavailable(whyNot);
}

namespace {
void Apply(SwitchBehaviour& behaviour, const SwitchMailbox::State& state, std::uint32_t tick) {
  if (state.connected) {
    behaviour.SwitchesChanged(state.bits, tick);
  } else {
    behaviour.Disconnected();
  }
}
}  // namespace

void KeyOutlet::TakeNews(Owned& owned) {
  bool behind = false;
  while (const std::optional<SwitchMailbox::Change> change = m_mailbox.Take()) {
    // A full ring: what it still holds is older than the latest state, which is taken instead.
    if (m_mailbox.Overflowed()) behind = true;
    // Stale, or taken already by a catch-up.
    if (behind || !SwitchMailbox::Newer(change->state, owned.applied)) continue;
    if (m_clock.TickCount() - change->tick > kStaleMs) {  // unsigned: right across a wrap
      behind = true;
      continue;
    }
    Apply(owned.behaviour, change->state, change->tick);
    owned.applied = change->state;
  }
  if (behind || m_mailbox.Overflowed()) CatchUp(owned);
}

void KeyOutlet::CatchUp(Owned& owned) {
  const SwitchMailbox::State latest = m_mailbox.Latest();
  if (!SwitchMailbox::Newer(latest, owned.applied)) return;
  Apply(owned.behaviour, latest, m_clock.TickCount());
  owned.applied = latest;
}
