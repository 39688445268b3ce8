#pragma once

#include <array>
#include <cstdint>

#include "app/SwitchBits.h"

struct AppContext;

inline constexpr unsigned kRefreshTimerId = 1;
inline constexpr unsigned kRefreshPeriodMs = 100;
inline constexpr int kLedCount = kSwitchCount;  // one lamp per switch input

// What one refresh tick does to the display, from the pair shown and the pair now current.
struct RefreshDecision {
  bool changed = false;         // false: the display is left untouched
  bool updateTrayIcon = false;  // the connection flag changed: the icon shows the new state
  bool markVisible = false;
  std::array<bool, kLedCount> ledVisible{};
};

// Pure: nothing changes when both the whole switch byte and the flag are as shown; otherwise
// the mark follows the flag and LED i follows bit i (bits 5..7 change nothing visible).
RefreshDecision DecideRefresh(std::uint8_t shownBits, bool shownConnected, std::uint8_t currentBits,
                              bool currentConnected);

// The status window's controls as the refresh step drives them. Implemented by each
// platform's status window; called on the user-interface thread only.
class StatusView {
 public:
  virtual ~StatusView() = default;
  // Shows the tray icon with the image and tip of `connected`. Windows removes the icon and
  // adds it again; Linux changes the image and tip in place (docs/design-notes.md).
  virtual void UpdateTrayIcon(bool connected) = 0;
  virtual void ShowConnectedMark(bool visible) = 0;
  virtual void ShowLed(int index, bool visible) = 0;
};

// The refresh timer's tick, on the UI thread, shown or hidden: one snapshot of the switch
// byte and the connection flag, and the display brought up to it. The reader's attempts have a
// clock of their own (device/ReaderService.h).
void RunRefreshTick(AppContext& ctx, StatusView& view);
