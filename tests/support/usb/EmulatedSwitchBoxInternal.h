#pragma once

// What the two source files of the emulated box share: its descriptors and the link that the
// ioctl handler's callbacks carry.
#include <cstdint>
#include <mutex>

#include "tests/support/UsbDescriptorBuilder.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

namespace emulated_box {

inline constexpr std::uint8_t kVendorCode = 0x20;  // the box's vendor request for its descriptors
inline constexpr std::uint8_t kInterruptIn = 0x81;

usbtest::Bytes DeviceDescriptor(const EmulatedSwitchBox::Config& config);
usbtest::Bytes ConfigurationDescriptor(const EmulatedSwitchBox::Config& config);

}  // namespace emulated_box

struct EmulatedSwitchBox::HandlerLink {
  std::mutex mutex;  // held for each whole request, so the box cannot go in the middle of one
  EmulatedSwitchBox* box;
};
