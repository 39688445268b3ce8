#pragma once

#include <cstdint>

struct AppContext;

inline constexpr std::uint32_t kMsgSwitchOff = 0x929;
inline constexpr std::uint32_t kMsgSwitchOn = 0x92A;

// Reader worker, for each report of a variant that notifies the companion, before the new
// byte is stored: posts kMsgSwitchOn / kMsgSwitchOff (wParam = switch index 0..kSwitchCount-1,
// lParam 0) for every switch input whose bit differs from RuntimeState.switchBits
// (ChangedSwitches), in index order, to the companion's window, looked up afresh. Nothing is looked
// up when no bit changed; nothing is posted when the window is absent. Keeps no state of its own.
void CompanionNotifier(AppContext& ctx, std::uint8_t newBits);
