#include "input/SwitchBehaviour.h"

#include <algorithm>

namespace {

bool HasLong(const SwitchBinding& binding) { return binding.longAction.kind != ActionKind::kNone; }

bool DoesSomething(const SwitchBinding& binding) {
  return binding.action.kind != ActionKind::kNone || HasLong(binding);
}

// What is left of `span` milliseconds that began at `since`, at `now` (0 once it has passed).
std::uint32_t Left(std::uint32_t span, std::uint32_t since, std::uint32_t now) {
  const std::uint32_t passed = now - since;
  return passed >= span ? 0 : span - passed;
}

}  // namespace

void SwitchBehaviour::Configure(const SwitchBindings& bindings, const SwitchTimings& timings) {
  ReleaseAll();
  m_bindings = bindings;
  m_timings = timings;
  for (Switch& s : m_switches) {
    s.counted = false;
    // A switch that is on does nothing until it has gone off; a change still settling
    // counts from the new settings.
    s.ignored = s.on;
  }
}

void SwitchBehaviour::SwitchesChanged(std::uint8_t bits, std::uint32_t now) {
  for (int i = 0; i < kSwitchCount; ++i) {
    Switch& s = m_switches[i];
    const bool raw = (bits >> i & 1) != 0;
    if (raw == s.raw) continue;
    s.raw = raw;
    s.rawAt = now;
    // A switch that does nothing needs no debounce, and so no timer.
    if (m_timings.debounceMs == 0 || !DoesSomething(m_bindings[i])) TakeRaw(i, now);
  }
  Poll(now);
}

void SwitchBehaviour::Disconnected() {
  ReleaseAll();
  for (Switch& s : m_switches) s = Switch{};
}

void SwitchBehaviour::ReleaseAll() {
  for (int i = 0; i < kSwitchCount; ++i) {
    Switch& s = m_switches[i];
    if (s.active) Stop(i, m_bindings[i].action, s.lastStepAt);
    s.active = false;
    // A press that is still on has had its effect.
    if (s.on) s.ignored = true;
  }
}

void SwitchBehaviour::TakeRaw(int index, std::uint32_t now) {
  Switch& s = m_switches[index];
  if (s.raw == s.on) return;
  s.on = s.raw;
  if (s.on) {
    TurnedOn(index, now);
  } else {
    TurnedOff(index, now);
  }
}

void SwitchBehaviour::TurnedOn(int index, std::uint32_t now) {
  Switch& s = m_switches[index];
  s.onAt = now;
  s.accepted = false;
  s.longDone = false;
  s.ignored = false;
  if (!DoesSomething(m_bindings[index])) return;
  if (s.counted && now - s.countedAt < m_timings.ignoreRepeatMs) {
    s.ignored = true;
    return;
  }
  if (m_timings.acceptMs == 0) Accept(index, now);
}

void SwitchBehaviour::TurnedOff(int index, std::uint32_t now) {
  Switch& s = m_switches[index];
  const SwitchBinding& binding = m_bindings[index];
  const bool counted = s.accepted && !s.ignored;
  s.accepted = false;
  s.ignored = false;
  if (!counted) return;
  if (HasLong(binding)) {
    if (!s.longDone) Pulse(index, binding.action);
  } else if (binding.mode == SwitchMode::kHold && s.active) {
    Stop(index, binding.action, now);
    s.active = false;
  }
}

void SwitchBehaviour::Accept(int index, std::uint32_t now) {
  Switch& s = m_switches[index];
  const SwitchBinding& binding = m_bindings[index];
  s.accepted = true;
  s.counted = true;
  s.countedAt = now;
  // A switch with a long action waits for its release or for the long-press time.
  if (HasLong(binding)) return;
  switch (binding.mode) {
    case SwitchMode::kHold:
      Start(index, binding.action, now);
      s.active = true;
      break;
    case SwitchMode::kPulse:
      Pulse(index, binding.action);
      break;
    case SwitchMode::kLatch:
      if (s.active) {
        Stop(index, binding.action, now);
        s.active = false;
      } else {
        Start(index, binding.action, now);
        s.active = true;
      }
      break;
  }
}

void SwitchBehaviour::Start(int index, const SwitchAction& action, std::uint32_t now) {
  Switch& s = m_switches[index];
  switch (action.kind) {
    case ActionKind::kNone:
      return;
    case ActionKind::kKey:
      PressModifiers(action.modifiers);
      KeyDown(action.key);
      break;
    case ActionKind::kPointer:
      s.lastStepAt = now;
      s.pointerCarry = 0;
      break;
    case ActionKind::kWheel:
      m_output.Scroll(action.direction == Direction::kUp ? 1 : -1);
      s.lastStepAt = now;
      break;
  }
  m_output.ActionSent(index);
}

void SwitchBehaviour::Stop(int index, const SwitchAction& action, std::uint32_t now) {
  switch (action.kind) {
    case ActionKind::kKey:
      KeyUp(action.key);
      ReleaseModifiers(action.modifiers);
      break;
    case ActionKind::kPointer:
      // The way covered up to the stop still goes out.
      StepMotion(index, now);
      break;
    case ActionKind::kNone:
    case ActionKind::kWheel:
      break;
  }
}

void SwitchBehaviour::Pulse(int index, const SwitchAction& action) {
  switch (action.kind) {
    case ActionKind::kNone:
      return;
    case ActionKind::kKey:
      PressModifiers(action.modifiers);
      KeyDown(action.key);
      KeyUp(action.key);
      ReleaseModifiers(action.modifiers);
      break;
    case ActionKind::kPointer: {
      const int step = static_cast<int>(m_timings.pointerSpeed * kPointerStepMs / 1000);
      const int dx = action.direction == Direction::kLeft    ? -step
                     : action.direction == Direction::kRight ? step
                                                             : 0;
      const int dy = action.direction == Direction::kUp     ? -step
                     : action.direction == Direction::kDown ? step
                                                            : 0;
      m_output.MovePointer(dx, dy);
      break;
    }
    case ActionKind::kWheel:
      m_output.Scroll(action.direction == Direction::kUp ? 1 : -1);
      break;
  }
  m_output.ActionSent(index);
}

void SwitchBehaviour::StepMotion(int index, std::uint32_t now) {
  Switch& s = m_switches[index];
  const SwitchAction& action = m_bindings[index].action;
  if (action.kind == ActionKind::kWheel) {
    while (now - s.lastStepAt >= kWheelRepeatMs) {
      m_output.Scroll(action.direction == Direction::kUp ? 1 : -1);
      s.lastStepAt += kWheelRepeatMs;
    }
    return;
  }
  if (action.kind != ActionKind::kPointer) return;
  // Pixel-milliseconds: the speed in pixels per second times the milliseconds passed; whole
  // pixels go out, the rest is carried to the next step.
  s.pointerCarry += m_timings.pointerSpeed * (now - s.lastStepAt);
  s.lastStepAt = now;
  const int pixels = static_cast<int>(s.pointerCarry / 1000);
  s.pointerCarry %= 1000;
  if (pixels == 0) return;
  switch (action.direction) {
    case Direction::kUp:
      m_output.MovePointer(0, -pixels);
      break;
    case Direction::kDown:
      m_output.MovePointer(0, pixels);
      break;
    case Direction::kLeft:
      m_output.MovePointer(-pixels, 0);
      break;
    case Direction::kRight:
      m_output.MovePointer(pixels, 0);
      break;
  }
}

void SwitchBehaviour::PressModifiers(std::uint8_t modifiers) {
  for (const auto& [bit, key] : kModifierKeys) {
    if ((modifiers & bit) != 0) KeyDown(key);
  }
}

void SwitchBehaviour::ReleaseModifiers(std::uint8_t modifiers) {
  for (auto it = kModifierKeys.rbegin(); it != kModifierKeys.rend(); ++it) {
    if ((modifiers & it->first) != 0) KeyUp(it->second);
  }
}

void SwitchBehaviour::KeyDown(InputKey key) {
  if (m_holders[IndexOf(key)]++ == 0) m_output.Key(key, true);
}

void SwitchBehaviour::KeyUp(InputKey key) {
  std::uint8_t& holders = m_holders[IndexOf(key)];
  if (holders == 0) return;
  if (--holders == 0) m_output.Key(key, false);
}

void SwitchBehaviour::Poll(std::uint32_t now) {
  for (int i = 0; i < kSwitchCount; ++i) {
    Switch& s = m_switches[i];
    const SwitchBinding& binding = m_bindings[i];
    if (s.raw != s.on && now - s.rawAt >= m_timings.debounceMs) TakeRaw(i, now);
    if (!s.on || s.ignored || !DoesSomething(binding)) {
      if (s.active) Tick(i, now);
      continue;
    }
    if (!s.accepted && now - s.onAt >= m_timings.acceptMs) Accept(i, now);
    if (s.accepted && HasLong(binding) && !s.longDone && now - s.onAt >= m_timings.longPressMs) {
      Pulse(i, binding.longAction);
      s.longDone = true;
    }
    if (s.active) Tick(i, now);
  }
}

void SwitchBehaviour::Tick(int index, std::uint32_t now) {
  // The pointer moves at its ticks only, whatever else makes Poll run in between.
  const Switch& s = m_switches[index];
  if (m_bindings[index].action.kind == ActionKind::kPointer &&
      now - s.lastStepAt < kPointerTickMs) {
    return;
  }
  StepMotion(index, now);
}

std::optional<std::uint32_t> SwitchBehaviour::MsUntilDue(std::uint32_t now) const {
  std::optional<std::uint32_t> due;
  const auto atMost = [&due](std::uint32_t ms) { due = due ? std::min(*due, ms) : ms; };
  for (int i = 0; i < kSwitchCount; ++i) {
    const Switch& s = m_switches[i];
    const SwitchBinding& binding = m_bindings[i];
    if (s.raw != s.on) atMost(Left(m_timings.debounceMs, s.rawAt, now));
    if (s.on && !s.ignored && DoesSomething(binding)) {
      if (!s.accepted) atMost(Left(m_timings.acceptMs, s.onAt, now));
      if (s.accepted && HasLong(binding) && !s.longDone) {
        atMost(Left(m_timings.longPressMs, s.onAt, now));
      }
    }
    if (s.active && binding.action.kind == ActionKind::kPointer) {
      atMost(Left(kPointerTickMs, s.lastStepAt, now));
    }
    if (s.active && binding.action.kind == ActionKind::kWheel) {
      atMost(Left(kWheelRepeatMs, s.lastStepAt, now));
    }
  }
  return due;
}
