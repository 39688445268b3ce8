/*
 * Holds each switch change back until it has lasted the debounce time, then presses or releases
 * the mapped key. SwitchesChanged stamps the changed bits and calls Poll, which compares m_raw
 * with m_stable and passes due bits to Press or Release. Those two keep m_down and m_holders in
 * step, so a release goes to the key that was pressed, whatever the settings say by then.
 */
#include "input/SwitchKeys.h"

#include "platform/DebugOutput.h"

namespace {
constexpr std::uint8_t kSwitchMask = (1u << kSwitchCount) - 1;
}  // namespace

SwitchKeys::SwitchKeys(SyntheticInput& input, DebugOutput& log) : m_input(input), m_log(log) {}

// The releases go through m_input and m_log, so both must outlive this object.
SwitchKeys::~SwitchKeys() { ReleaseAll(); }

SwitchKeys::Backend SwitchKeys::Configure(const KeySettings& settings, std::string& whyNot) {
  if (!(settings == m_settings)) {
    ReleaseAll();
    m_settings = settings;
    m_sendFailureTold = false;
    // A switch that is on stays as the output took it: its new key waits for its next press.
  }
  if (!m_settings.AnyKey()) return Backend::kNotNeeded;
  if (!m_open) m_open = m_input.Open(whyNot);
  return m_open ? Backend::kOpen : Backend::kUnavailable;
}

void SwitchKeys::SwitchesChanged(std::uint8_t bits, std::uint32_t now) {
  bits &= kSwitchMask;
  const std::uint8_t changed = bits ^ m_raw;
  for (int i = 0; i < kSwitchCount; ++i) {
    // Each flip restarts the wait; a flip back to the stable state leaves nothing waiting.
    if ((changed >> i) & 1u) m_changedAt[i] = now;
  }
  m_raw = bits;
  // With a debounce of 0 the change goes out here, in the same call.
  Poll(now);
}

void SwitchKeys::Disconnected() {
  ReleaseAll();
  m_raw = 0;
  m_stable = 0;
}

void SwitchKeys::ReleaseAll() {
  for (int i = 0; i < kSwitchCount; ++i) Release(i);
}

std::optional<std::uint32_t> SwitchKeys::MsUntilDue(std::uint32_t now) const {
  std::optional<std::uint32_t> soonest;
  const std::uint8_t waiting = m_raw ^ m_stable;
  for (int i = 0; i < kSwitchCount; ++i) {
    if (!((waiting >> i) & 1u)) continue;
    const std::uint32_t waited = now - m_changedAt[i];  // unsigned: right across a wrap
    // With a debounce of 20, 5 ms waited leave 15.
    const std::uint32_t left = waited >= m_settings.debounceMs ? 0 : m_settings.debounceMs - waited;
    if (!soonest || left < *soonest) soonest = left;
  }
  return soonest;
}

void SwitchKeys::Poll(std::uint32_t now) {
  const std::uint8_t waiting = m_raw ^ m_stable;
  for (int i = 0; i < kSwitchCount; ++i) {
    if (!((waiting >> i) & 1u)) continue;
    if (now - m_changedAt[i] < m_settings.debounceMs) continue;
    const bool on = (m_raw >> i) & 1u;
    // Taken before the press is tried, so a refused press is not repeated at the next Poll.
    m_stable ^= static_cast<std::uint8_t>(1u << i);
    if (on) {
      if (m_open && m_settings.keys[i] != InputKey::None) Press(i, m_settings.keys[i]);
    } else {
      Release(i);
    }
  }
}

void SwitchKeys::Press(int index, InputKey key) {
  auto& holders = m_holders[static_cast<std::size_t>(key)];
  if (holders == 0 && !Send(key, true)) return;  // not down: no release follows
  ++holders;
  m_down[index] = key;
}

void SwitchKeys::Release(int index) {
  const InputKey key = m_down[index];
  if (key == InputKey::None) return;
  // Cleared first, so a second Release of this switch does not lower the count again.
  m_down[index] = InputKey::None;
  auto& holders = m_holders[static_cast<std::size_t>(key)];
  if (--holders == 0) Send(key, false);
}

bool SwitchKeys::Send(InputKey key, bool down) {
  if (m_input.Send(key, down)) return true;
  // Once per setting: a backend that refuses one press usually refuses them all.
  if (!m_sendFailureTold) {
    m_sendFailureTold = true;
    m_log.WriteLine(LogPriority::kWarning,
                    down ? u"the system refused a switch's key press; it is not held down"
                         : u"the system refused a switch's key release");
  }
  return false;
}
