#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "app/SwitchBits.h"
#include "input/SwitchActions.h"

// Where the behaviour's effects go: the keys, buttons and modifiers, the pointer and the
// wheel, and the moment a switch's action went out (the settings window's tester lights its
// indicator then).
class SwitchOutput {
 public:
  virtual ~SwitchOutput() = default;
  virtual void Key(InputKey key, bool down) = 0;
  virtual void MovePointer(int dx, int dy) = 0;
  // Wheel steps: positive away from the user (up), negative towards.
  virtual void Scroll(int steps) = 0;
  virtual void ActionSent(int switchIndex) { static_cast<void>(switchIndex); }
};

// How far one pointer step goes: the distance the pointer covers in this time at its speed.
inline constexpr std::uint32_t kPointerStepMs = 100;
// While the pointer moves it is moved this often.
inline constexpr std::uint32_t kPointerTickMs = 20;
// A held wheel action repeats its step this often.
inline constexpr std::uint32_t kWheelRepeatMs = 200;

// Turns the switches' states over time into what they do, for one profile's bindings and
// timings (docs/command-line.md, "Switches as keys"):
//
// - debounce: a change of a switch counts once it has stood that long;
// - acceptance: a turn-on counts as a press once the switch has stayed on that long, a shorter
//   one does nothing;
// - ignore-repeat: a press that begins within that time of the last counted press of the same
//   switch is ignored, with its release;
// - the mode: hold (down while pressed), pulse (down and up as the press counts), latch (the
//   first press down, the next up);
// - a long action: the switch's own action goes out as a pulse when it is let go before the
//   long-press time (and after acceptance), the long action as a pulse when that time is
//   reached while it is still on.
//
// Modifiers go down before their key and up after it. Two switches on one key hold it
// together. A moving pointer moves every kPointerTickMs at the profile's speed; a held wheel
// repeats every kWheelRepeatMs. Everything that is down or moving stops at Disconnected,
// Configure and ReleaseAll; after Configure a switch that is on does nothing until it has
// gone off. With nothing on and nothing pending, MsUntilDue says nothing: no timer runs.
//
// One thread. `now` is a millisecond tick count that may wrap.
class SwitchBehaviour {
 public:
  explicit SwitchBehaviour(SwitchOutput& output) : m_output(output) {}
  ~SwitchBehaviour() = default;
  SwitchBehaviour(const SwitchBehaviour&) = delete;
  SwitchBehaviour& operator=(const SwitchBehaviour&) = delete;

  // Stops everything, then takes the new settings.
  void Configure(const SwitchBindings& bindings, const SwitchTimings& timings);
  // The switch byte the reader published (bits above the switches are ignored).
  void SwitchesChanged(std::uint8_t bits, std::uint32_t now);
  // The box is gone: everything stops and every switch counts as off.
  void Disconnected();
  // Everything that is down goes up and what moves stops; the switches keep their states.
  void ReleaseAll();

  // How long until Poll has something to do, or nothing.
  std::optional<std::uint32_t> MsUntilDue(std::uint32_t now) const;
  // Does what has fallen due by `now`.
  void Poll(std::uint32_t now);

 private:
  struct Switch {
    bool raw = false;         // as last published
    std::uint32_t rawAt = 0;  // when raw last changed
    bool on = false;          // as the debounce has taken it
    std::uint32_t onAt = 0;   // when `on` last turned on
    bool ignored = false;     // this press does nothing, up to its release
    bool accepted = false;    // this press has counted
    bool longDone = false;    // this press's long action went out
    bool counted = false;     // some press has counted (countedAt holds)
    std::uint32_t countedAt = 0;
    bool active = false;             // the action is down or moving (hold while on, latch)
    std::uint32_t lastStepAt = 0;    // pointer: the last movement; wheel: the last step
    std::uint32_t pointerCarry = 0;  // pointer: pixel-milliseconds not yet moved
  };

  void TakeRaw(int index, std::uint32_t now);
  void TurnedOn(int index, std::uint32_t now);
  void TurnedOff(int index, std::uint32_t now);
  void Accept(int index, std::uint32_t now);
  void Start(int index, const SwitchAction& action, std::uint32_t now);
  void Stop(int index, const SwitchAction& action, std::uint32_t now);
  void Pulse(int index, const SwitchAction& action);
  void StepMotion(int index, std::uint32_t now);
  void Tick(int index, std::uint32_t now);
  void PressModifiers(std::uint8_t modifiers);    // in their order
  void ReleaseModifiers(std::uint8_t modifiers);  // in the reverse order
  void KeyDown(InputKey key);
  void KeyUp(InputKey key);

  SwitchOutput& m_output;
  SwitchBindings m_bindings{};
  SwitchTimings m_timings{};
  std::array<Switch, kSwitchCount> m_switches{};
  std::array<std::uint8_t, kInputKeyCount> m_holders{};
};
