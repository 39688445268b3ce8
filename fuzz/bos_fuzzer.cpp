// The BOS descriptor as a device sends it: header length, then the MS OS 2.0 capability.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/linux/usb/UsbDescriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto total = BosTotalLength(bytes);
  const auto platform = FindMsOs20Platform(bytes);
  // A capability is only ever found inside a complete BOS of the length its header gives.
  if (platform && (!total || *total > size)) std::abort();
  return 0;
}
