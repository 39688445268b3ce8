/*
 * Decides whether a newly arrived USB device could be the box of the current variant and, if so,
 * wakes the reader through Arrival. Without a reader, arrivals are ignored.
 */
#include "device/DeviceArrival.h"

#include <algorithm>

#include "app/AppContext.h"
#include "device/ReaderService.h"

void SetDescriptorFacts(ArrivedDevice& device, std::uint16_t bcdUsb, std::uint8_t deviceClass,
                        bool vendorInterface) {
  device.hub = deviceClass == kUsbHubClass;
  device.bosPossible = bcdUsb >= kFirstBosUsbVersion;
  device.vendorInterface = vendorInterface;
}

bool MayNameClassItself(const ArrivedDevice& device) {
  return !device.hub && (device.bosPossible || device.vendorInterface);
}

bool MayBeBoxOf(const ArrivedDevice& device, const Guid& guid) {
  // Once the GUIDs are named they alone decide, so an empty list means no. Until then the
  // descriptor facts only rule out devices that could not name one.
  if (device.guidsNamed) {
    return std::find(device.guids.begin(), device.guids.end(), guid) != device.guids.end();
  }
  return MayNameClassItself(device);
}

void OnDeviceArrival(AppContext& ctx, const ArrivedDevice& device) {
  if (ctx.reader == nullptr) return;
  if (!MayBeBoxOf(device, ProfileOf(ctx.state.variant).deviceInterfaceGuid)) return;
  ctx.reader->Arrival();
}
