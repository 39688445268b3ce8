// GUID texts as a packager writes them into the udev property.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/usb/UsbDescriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto guid = ParseGuidText(text)) {
    // What is read back from the canonical text is the same GUID.
    if (ParseGuidText(GuidText(*guid)) != guid) std::abort();
  }
  if (const auto list = ParseGuidList(text)) {
    for (const Guid& g : *list) {
      if (ParseGuidText(GuidText(g)) != g) std::abort();
    }
  }
  return 0;
}
