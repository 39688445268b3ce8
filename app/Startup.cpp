/*
 * Matches the executable's path to a product first, since the claimed name comes from that
 * product's profile; without a match, neither the state nor the lock is touched.
 */
#include "app/Startup.h"

#include "platform/InstanceLock.h"
#include "platform/ProcessInfo.h"

StartupOutcome BeginStartup(RuntimeState& state, ProcessInfo& process, InstanceLock& lock) {
  const std::u16string path = process.ModulePath();
  const auto variant = SelectProductVariant(path);
  if (!variant) return StartupOutcome::kNoVariant;

  state.variant = *variant;
  state.displayName = ProfileOf(*variant).displayName;

  if (lock.ClaimName(ProfileOf(*variant).mutexName) == InstanceLock::Claim::kAlreadyClaimed) {
    return StartupOutcome::kAlreadyRunning;
  }
  return StartupOutcome::kRun;
}
