#include "ui/StatusRefresh.h"

#include "app/AppContext.h"

RefreshDecision DecideRefresh(std::uint8_t shownBits, bool shownConnected, std::uint8_t currentBits,
                              bool currentConnected) {
  RefreshDecision decision;
  if (shownBits == currentBits && shownConnected == currentConnected) return decision;
  decision.changed = true;
  decision.updateTrayIcon = shownConnected != currentConnected;
  decision.markVisible = currentConnected;
  // Bits 0x05 light LEDs 0 and 2.
  for (int i = 0; i < kLedCount; ++i) decision.ledVisible[i] = (currentBits >> i) & 1u;
  return decision;
}

void RunRefreshTick(AppContext& ctx, StatusView& view) {
  RuntimeState& state = ctx.state;
  const std::uint8_t bits = state.switchBits.load(std::memory_order_relaxed);
  const bool connected = state.connected.load(std::memory_order_relaxed);

  const RefreshDecision decision =
      DecideRefresh(state.shownSwitchBits, state.shownConnected, bits, connected);
  if (decision.changed) {
    if (decision.updateTrayIcon) view.UpdateTrayIcon(connected);
    view.ShowConnectedMark(decision.markVisible);
    for (int i = 0; i < kLedCount; ++i) view.ShowLed(i, decision.ledVisible[i]);
    state.shownSwitchBits = bits;
    state.shownConnected = connected;
  }
}
