#include "publish/CompanionNotifier.h"

#include "app/AppContext.h"
#include "platform/CompanionWindows.h"
#include "publish/SwitchChanges.h"

void CompanionNotifier(AppContext& ctx, std::uint8_t newBits) {
  const std::uint8_t old = ctx.state.switchBits.load(std::memory_order_relaxed);
  if (newBits == old) return;

  const char* windowClass = ProfileOf(ctx.state.variant).companionWindowClass;
  if (windowClass == nullptr) return;
  CompanionWindows& companion = *ctx.services.companion;
  const CompanionWindows::WindowRef window = companion.FindTopLevelWindow(windowClass);
  if (window == 0) return;

  for (const SwitchChange& change : ChangedSwitches(old, newBits)) {
    companion.Post(window, change.pressed ? kMsgSwitchOn : kMsgSwitchOff, change.index, 0);
  }
}
