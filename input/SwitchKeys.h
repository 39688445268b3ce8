#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/SwitchBits.h"
#include "input/KeySettings.h"
#include "platform/SyntheticInput.h"

class DebugOutput;

// Turns the published switch byte into presses and releases of the mapped keys and buttons.
//
// A switch turning on presses its key, turning off releases it: a held switch is a held key,
// and nothing repeats. With a debounce, a switch must stay in its new state that long before
// its press or release goes out (a bounce shorter than that sends nothing). Two switches on the
// same key hold it together: it goes down with the first and up with the last. Everything that
// is down goes up when the box goes away, when the settings change and when the program ends.
// After a change of the settings, a switch that is on types nothing until it has gone off.
//
// The key thread's alone (input/KeyOutlet.h), with its backend. `now` is the millisecond tick
// count (Clock); it may wrap.
class SwitchKeys {
 public:
  SwitchKeys(SyntheticInput& input, DebugOutput& log);
  ~SwitchKeys();
  SwitchKeys(const SwitchKeys&) = delete;
  SwitchKeys& operator=(const SwitchKeys&) = delete;

  enum class Backend {
    kNotNeeded,    // no switch has a key: the backend is left alone (never opened)
    kOpen,         // ready
    kUnavailable,  // a key is mapped, but the backend could not be opened (`whyNot` says why)
  };
  // Takes new settings: first releases everything down; then, when a switch has a key and the
  // backend is not open yet, opens it (again after an earlier failure). Same settings as now:
  // nothing happens and the answer is the backend's state.
  Backend Configure(const KeySettings& settings, std::string& whyNot);
  const KeySettings& Settings() const { return m_settings; }

  // The switch byte the worker published (bits above the switches are ignored).
  void SwitchesChanged(std::uint8_t bits, std::uint32_t now);
  // The box is gone: everything down goes up, every switch counts as off.
  void Disconnected();
  // The program ends: everything down goes up.
  void ReleaseAll();

  // With a debounce: how long until a waiting change is due (run Poll then), or nothing when
  // no change waits.
  std::optional<std::uint32_t> MsUntilDue(std::uint32_t now) const;
  // Sends the changes whose debounce has run out.
  void Poll(std::uint32_t now);

 private:
  void Press(int index, InputKey key);
  void Release(int index);
  bool Send(InputKey key, bool down);  // false (told once) when the system refused

  SyntheticInput& m_input;
  DebugOutput& m_log;
  KeySettings m_settings;
  bool m_open = false;
  bool m_sendFailureTold = false;
  std::uint8_t m_raw = 0;     // the switches as last published
  std::uint8_t m_stable = 0;  // the switches as the output has taken them
  std::array<std::uint32_t, kSwitchCount> m_changedAt{};  // tick of each raw bit's last change
  std::array<InputKey, kSwitchCount> m_down{};            // what each switch holds down
  std::array<std::uint8_t, kInputKeyCount> m_holders{};
};
