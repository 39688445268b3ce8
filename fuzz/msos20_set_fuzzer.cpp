// The MS OS 2.0 descriptor set: subsets, registry properties and their GUID strings.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/linux/usb/UsbDescriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto guids = ParseMsOs20DescriptorSet(std::span<const std::uint8_t>(data, size));
  // Each GUID was written out in the set as 36 characters of UTF-16 at least.
  if (guids && guids->size() * 72 > size) std::abort();
  return 0;
}
