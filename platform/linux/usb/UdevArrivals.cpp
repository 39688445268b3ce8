/*
 * Turns udev's "add" and "bind" events for USB devices into arrival records and hands them to
 * OnDeviceArrival. The constructor sets up the monitor and registers its file descriptor with the
 * DescriptorWatch, whose notification runs OnReadable. That method takes GUIDs from the udev
 * property first, and reads the cached descriptors in sysfs only when the property gives none. The
 * destructor stops the watch before it releases the monitor, because the descriptor to unwatch is
 * asked from the monitor.
 */
#include "platform/linux/usb/UdevArrivals.h"

#include <libudev.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "platform/DebugOutput.h"
#include "platform/Services.h"
#include "platform/linux/system/DescriptorWatch.h"
#include "platform/linux/usb/UsbDescriptors.h"

namespace {

constexpr std::uint8_t kDeviceDescriptorType = 1;
constexpr std::uint8_t kInterfaceDescriptorType = 4;
// A descriptors file is a few hundred bytes; more is not a USB device's.
constexpr std::streamsize kMaxDescriptorsBytes = 64 * 1024;

std::vector<std::uint8_t> ReadDescriptors(const char* syspath) {
  std::ifstream in(std::string(syspath) + "/descriptors", std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (!in) return bytes;
  bytes.resize(kMaxDescriptorsBytes);
  in.read(reinterpret_cast<char*>(bytes.data()), kMaxDescriptorsBytes);
  // The buffer is cut to what arrived: reaching the end of a shorter file is the normal case, not
  // an error.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

void SummariseUsbDescriptors(std::span<const std::uint8_t> d, ArrivedDevice& device) {
  if (d.size() < 18 || d[0] < 18 || d[1] != kDeviceDescriptorType) return;
  // The configurations follow as a chain of descriptors, each led by its length and type.
  bool vendor = false;
  for (std::size_t at = d[0]; at + 2 <= d.size();) {
    const std::size_t length = d[at];
    // A length of 0 would keep the loop here forever. Interfaces found before a bad record still
    // count.
    if (length < 2 || at + length > d.size()) break;
    if (d[at + 1] == kInterfaceDescriptorType && length >= 9 &&
        d[at + 5] == kUsbVendorSpecificClass) {
      vendor = true;
    }
    at += length;
  }
  // Two-byte fields are little-endian: bytes 0x10, 0x02 give 0x0210, USB 2.1.
  SetDescriptorFacts(device, static_cast<std::uint16_t>(d[2] | d[3] << 8), d[4], vendor);
}

UdevArrivals::UdevArrivals(AppContext& ctx, DescriptorWatch& watch) : m_ctx(ctx), m_watch(watch) {
  if (const char* mode = std::getenv("KSW_ARRIVAL_TRIGGER");
      mode && std::strcmp(mode, "off") == 0) {
    return;
  }
  m_udev = udev_new();
  if (m_udev != nullptr) m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  // Each step runs only if the ones before it succeeded, so m_watching becomes true only when
  // Watch accepts the descriptor; the destructor relies on this.
  if (m_monitor == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0 ||
      !(m_watching = m_watch.Watch(udev_monitor_get_fd(m_monitor), [this] { OnReadable(); }))) {
    ctx.services.debug->WriteLine(LogPriority::kWarning,
                                  u"device arrivals cannot be watched (udev); a box that is "
                                  u"plugged in is found by the next retry");
  }
}

UdevArrivals::~UdevArrivals() {
  if (m_watching) m_watch.Unwatch(udev_monitor_get_fd(m_monitor));
  if (m_monitor != nullptr) udev_monitor_unref(m_monitor);
  if (m_udev != nullptr) udev_unref(m_udev);
}

void UdevArrivals::OnReadable() {
  // One event per readiness; a burst is drained by the following notifications.
  struct udev_device* device = udev_monitor_receive_device(m_monitor);
  if (device == nullptr) return;
  const char* action = udev_device_get_action(device);
  if (action != nullptr && (std::strcmp(action, "add") == 0 || std::strcmp(action, "bind") == 0)) {
    ArrivedDevice arrived;
    if (const char* named = udev_device_get_property_value(device, kUdevGuidProperty)) {
      // A property that does not parse leaves guidsNamed false, so the descriptors are read
      // instead.
      if (auto guids = ParseGuidList(named)) {
        arrived.guidsNamed = true;
        arrived.guids = std::move(*guids);
      }
    }
    if (!arrived.guidsNamed) {
      if (const char* syspath = udev_device_get_syspath(device)) {
        const std::vector<std::uint8_t> descriptors = ReadDescriptors(syspath);
        SummariseUsbDescriptors(descriptors, arrived);
      }
    }
    OnDeviceArrival(m_ctx, arrived);
  }
  // The received device is owned here and is released for ignored actions too.
  udev_device_unref(device);
}
