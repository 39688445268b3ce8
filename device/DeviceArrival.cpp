#include "device/DeviceArrival.h"

#include <algorithm>

#include "app/AppContext.h"
#include "device/ReaderWorker.h"

bool MayBeBoxOf(const ArrivedDevice& device, const Guid& guid) {
  if (device.guidsNamed) {
    return std::find(device.guids.begin(), device.guids.end(), guid) != device.guids.end();
  }
  if (device.hub) return false;
  return device.bosPossible || device.vendorInterface;
}

void OnDeviceArrival(AppContext& ctx, const ArrivedDevice& device) {
  if (ctx.state.activeTimerId == 0) return;
  if (!MayBeBoxOf(device, ProfileOf(ctx.state.variant).deviceInterfaceGuid)) return;
  ConnectionSupervisor(ctx, SupervisorTrigger::kArrival);
}

void RetryKeptArrival(AppContext& ctx) {
  if (ctx.state.activeTimerId == 0 || !ctx.state.arrivalPending) return;
  ConnectionSupervisor(ctx, SupervisorTrigger::kArrival);
}
