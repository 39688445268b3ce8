// The MS OS 1.0 string descriptor and extended properties descriptor.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/linux/usb/UsbDescriptors.h"

// Feeds one input to all three parsers and aborts if GUIDs come back although
// ExtendedPropertiesLength gives nothing or more than the input holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  ParseMsOs10String(bytes);
  const auto length = ExtendedPropertiesLength(bytes);
  const auto guids = ParseMsOs10ExtendedProperties(bytes);
  if (guids && (!length || *length > size)) std::abort();
  return 0;
}
