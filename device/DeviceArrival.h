#pragma once

#include <cstdint>
#include <vector>

#include "platform/Guid.h"

struct AppContext;

// What the system says about a device that has just arrived, as far as it knows without
// asking the device anything.
struct ArrivedDevice {
  // The device-interface classes that the system names for it: on Windows the class of the
  // arrived interface; on Linux the packager's udev property. `guidsNamed` false: none named.
  bool guidsNamed = false;
  std::vector<Guid> guids;
  // From the descriptors that the system has cached (Linux). A device that names none of the
  // product's classes can still name one through its own descriptors: from USB 2.01 on through
  // its BOS (MS OS 2.0), and through a vendor-specific interface (MS OS 1.0). A hub never does.
  bool hub = false;
  bool bosPossible = true;
  bool vendorInterface = true;
};

// The USB numbers behind those facts: the device class of a hub, the class of a
// vendor-specific interface, and the first USB version (bcdUSB) whose devices may have a BOS.
inline constexpr std::uint8_t kUsbHubClass = 0x09;
inline constexpr std::uint8_t kUsbVendorSpecificClass = 0xFF;
inline constexpr std::uint16_t kFirstBosUsbVersion = 0x0201;

// Pure: sets the descriptor facts of `device` (hub, bosPossible, vendorInterface) from a
// device descriptor's bcdUSB and bDeviceClass and whether one of the device's interfaces is
// vendor-specific. The classes that the system names are left as they are.
void SetDescriptorFacts(ArrivedDevice& device, std::uint16_t bcdUsb, std::uint8_t deviceClass,
                        bool vendorInterface);

// Pure: whether a device can name a device-interface class through its own descriptors, from
// its descriptor facts alone: not a hub, and a BOS possible or a vendor-specific interface.
// The one rule of both the arrival decision below and the Linux lookup, which opens no device
// that fails it.
bool MayNameClassItself(const ArrivedDevice& device);

// Pure: whether an arrived device may be a box of the interface class `guid`. A device whose
// classes the system names is ours only when they include `guid`; otherwise a hub is not, and a
// device that can name a class neither way (below USB 2.01 without a vendor interface) is not.
// These are the lookup's own rules, so a device ruled out here would not have been opened by an
// attempt either.
bool MayBeBoxOf(const ArrivedDevice& device, const Guid& guid);

// UI thread: the system reported an arrival. When the device may be the running product's box,
// tells the reader (ctx.reader, when there is one), which makes an attempt at once, or right
// after the one it is in. Never waits.
void OnDeviceArrival(AppContext& ctx, const ArrivedDevice& device);
