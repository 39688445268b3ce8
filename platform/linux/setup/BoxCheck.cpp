#include "platform/linux/setup/BoxCheck.h"

#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/linux/usb/UsbIdentification.h"

namespace {

constexpr std::uint8_t kInterfaceDescriptor = 0x04;
constexpr std::size_t kInterfaceDescriptorLength = 9;
constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::uint8_t kVendorSpecific = 0xff;
// udev keeps the value in a buffer of 512 bytes and adds an entry only while 7 more bytes
// leave room for the closing ':' and the end of the string.
constexpr std::size_t kUdevValueSize = 512;

}  // namespace

std::optional<std::string> UsbInterfacesProperty(std::span<const std::uint8_t> descriptors) {
  const std::size_t size = descriptors.size();
  // With at least 18 bytes here, the subtraction of 9 below cannot wrap around.
  if (size < kDeviceDescriptorLength) return std::nullopt;
  std::string value;
  std::size_t pos = 0;
  // As usb_id walks: a descriptor is looked at only while a whole interface descriptor more
  // than fits after `pos` (so a last descriptor of exactly 9 bytes is not), and while the
  // value has room for one more entry.
  while (pos + kInterfaceDescriptorLength < size && value.size() + 7 < kUdevValueSize - 2) {
    // The loop condition leaves at least 10 bytes in this span, so d[5] to d[7] can be read
    // whatever length the descriptor claims. Example: 18 device, 9 configuration, 9 interface (ff
    // 00 00) and two 7-byte endpoint descriptors make 50 bytes; pos goes 0, 18, 27, 36, 43 and
    // stops, as 43 + 9 is not below 50. The result is ":ff0000:".
    const std::span<const std::uint8_t> d = descriptors.subspan(pos);
    // A length below 3 ends the walk but keeps the entries found so far; it also keeps a zero
    // length from looping forever.
    if (d[0] < 3) break;
    if (d[0] > size - kInterfaceDescriptorLength) return std::nullopt;  // "corrupt data"
    pos += d[0];
    if (d[1] != kInterfaceDescriptor) continue;
    char entry[8];
    // Seven characters and the terminating zero fill the buffer exactly.
    std::snprintf(entry, sizeof entry, ":%02x%02x%02x", d[5], d[6], d[7]);
    // Entries all start with ':' and hold no other, so a match is always a whole entry.
    if (value.find(entry) == std::string::npos) value += entry;
  }
  if (!value.empty()) value += ':';
  return value;
}

std::string NonVendorInterfaceEntry(std::string_view interfaces) {
  // Each entry runs from its ':' to the next; the last ':' closes the list.
  for (std::size_t at = 0; at < interfaces.size();) {
    const std::size_t next = interfaces.find(':', at + 1);
    if (next == std::string_view::npos) break;
    if (!interfaces.substr(at + 1, next - at - 1).starts_with("ff")) {
      return std::string(interfaces.substr(at, next - at));
    }
    at = next;
  }
  return {};
}

std::string UsbClassName(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return "per-interface";
    case 0x01:
      return "audio";
    case 0x02:
      return "communications (CDC)";
    case 0x03:
      return "HID";
    case 0x05:
      return "physical";
    case 0x06:
      return "image";
    case 0x07:
      return "printer";
    case 0x08:
      return "mass storage";
    case 0x09:
      return "hub";
    case 0x0a:
      return "CDC data";
    case 0x0b:
      return "smart card";
    case 0x0d:
      return "content security";
    case 0x0e:
      return "video";
    case 0x0f:
      return "personal healthcare";
    case 0x10:
      return "audio/video";
    case 0x11:
      return "billboard";
    case 0x12:
      return "USB Type-C bridge";
    case 0xdc:
      return "diagnostic";
    case 0xe0:
      return "wireless controller";
    case 0xef:
      return "miscellaneous";
    case 0xfe:
      return "application-specific";
    case 0xff:
      return "vendor-specific";
    // The callers print the hex code beside this name, so a code not listed here can still be told
    // from the message.
    default:
      return "unknown";
  }
}

std::string BoxRefusal(const BoxFacts& facts) {
  const std::span<const std::uint8_t> bytes(facts.descriptors);
  const std::optional<std::string> interfaces = UsbInterfacesProperty(bytes);
  if (!interfaces) return "its descriptors could not be read whole";
  if (interfaces->empty()) return "udev sees no interface of it";
  char code[8];
  const std::uint8_t deviceClass = bytes[4];
  if (deviceClass != 0x00 && deviceClass != 0xef && deviceClass != kVendorSpecific) {
    std::snprintf(code, sizeof code, "%02x", deviceClass);
    return "the device is of the " + UsbClassName(deviceClass) + " class (" + code +
           "); a switch box has vendor-specific interfaces only";
  }
  // Every interface descriptor of every configuration and alternate setting.
  bool anyInterface = false;
  for (std::size_t pos = 0; pos + 2 <= bytes.size();) {
    const std::size_t length = bytes[pos];
    if (length < 2 || pos + length > bytes.size()) return "its descriptors are malformed";
    const std::span<const std::uint8_t> d = bytes.subspan(pos, length);
    if (d[1] == kInterfaceDescriptor && length < kInterfaceDescriptorLength) {
      // udev still reads a class out of it (from the bytes that follow), so it cannot be
      // passed over here.
      return "its descriptors are malformed (an interface descriptor of " + std::to_string(length) +
             " bytes at byte " + std::to_string(pos) + ", not 9)";
    }
    pos += length;
    if (d[1] != kInterfaceDescriptor) continue;
    anyInterface = true;
    if (d[5] == kVendorSpecific) continue;
    std::snprintf(code, sizeof code, "%02x", d[5]);
    return "its interface " + std::to_string(d[2]) + " is of the " + UsbClassName(d[5]) +
           " class (" + code + "); a switch box has vendor-specific interfaces only";
  }
  if (!anyInterface) return "it has no interface";
  // What the rule matches is udev's list, not this walk: each of its entries must be
  // vendor-specific too, whatever udev read it from.
  if (const std::string entry = NonVendorInterfaceEntry(*interfaces); !entry.empty()) {
    return "udev lists an interface " + entry + " of it (" + *interfaces +
           "); a switch box has vendor-specific interfaces only";
  }
  if (!facts.driversChecked) return "its interfaces could not be asked for a kernel driver";
  if (!facts.boundDrivers.empty()) {
    std::string list;
    for (const std::string& each : facts.boundDrivers) list += (list.empty() ? "" : ", ") + each;
    return "a kernel driver is bound to its " + list + "; a switch box has none";
  }
  return {};
}

// Failures are not reported but left in the facts: an unreadable file gives empty descriptors, and
// a failed libusb start, a device not found or a failed open leaves driversChecked false.
// BoxRefusal refuses in both cases.
BoxFacts ReadBoxFacts(const std::string& name) {
  BoxFacts facts;
  {
    std::ifstream in("/sys/bus/usb/devices/" + name + "/descriptors", std::ios::binary);
    facts.descriptors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return facts;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = list[i];
    if (PortName(libusb_get_bus_number(device), PortPathOf(device)) != name) continue;
    libusb_config_descriptor* config = nullptr;
    libusb_device_handle* handle = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) == 0 &&
        libusb_open(device, &handle) == 0) {
      // Set before the loop and taken back by a single interface whose answer is unclear; the loop
      // still goes on to collect the other drivers.
      facts.driversChecked = true;
      for (int n = 0; n < config->bNumInterfaces; ++n) {
        const int number = config->interface[n].altsetting[0].bInterfaceNumber;
        const int active = libusb_kernel_driver_active(handle, number);
        if (active == 0 || active == LIBUSB_ERROR_NOT_FOUND) continue;
        if (active != 1) {
          facts.driversChecked = false;
          continue;
        }
        // The driver's name from sysfs, where there is one to read.
        char target[256] = {};
        // For device "1-2", configuration 1, interface 0: /sys/bus/usb/devices/1-2:1.0/driver.
        const std::string link = "/sys/bus/usb/devices/" + name + ":" +
                                 std::to_string(config->bConfigurationValue) + "." +
                                 std::to_string(number) + "/driver";
        // readlink writes no terminating zero, so the string is built from the returned length. A
        // failure costs only the name in brackets; the interface is still listed as bound.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        std::string bound = "interface " + std::to_string(number);
        if (length > 0) {
          const std::string driver(target, static_cast<std::size_t>(length));
          bound += " (" + driver.substr(driver.rfind('/') + 1) + ")";
        }
        facts.boundDrivers.push_back(bound);
      }
    }
    // The handle is closed before the device list is freed and the context ended, as libusb
    // requires.
    if (handle != nullptr) libusb_close(handle);
    if (config != nullptr) libusb_free_config_descriptor(config);
    break;
  }
  // A negative count is an error code, and then there is no list to free.
  if (count >= 0) libusb_free_device_list(list, 1);
  libusb_exit(context);
  return facts;
}
