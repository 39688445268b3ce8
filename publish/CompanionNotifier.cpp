#include "publish/CompanionNotifier.h"

#include "app/AppContext.h"
#include "platform/CompanionWindows.h"

void CompanionNotifier(AppContext& ctx, std::uint8_t newBits) {
  const std::uint8_t old = ctx.state.switchBits.load(std::memory_order_relaxed);
  if (newBits == old) return;

  const char* windowClass = ProfileOf(ctx.state.variant).companionWindowClass;
  if (windowClass == nullptr) return;
  CompanionWindows& companion = *ctx.services.companion;
  const CompanionWindows::WindowRef window = companion.FindTopLevelWindow(windowClass);
  if (window == 0) return;

  const std::uint8_t changed = old ^ newBits;
  for (unsigned i = 0; i < 5; ++i) {
    if ((changed & (1u << i)) == 0) continue;
    const bool wasOn = (old & (1u << i)) != 0;
    companion.Post(window, wasOn ? kMsgSwitchOff : kMsgSwitchOn, i, 0);
  }
}
