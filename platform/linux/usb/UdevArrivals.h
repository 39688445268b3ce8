#pragma once

#include <QObject>

#include <cstdint>
#include <span>

#include "device/DeviceArrival.h"

struct AppContext;
class DescriptorWatch;
struct udev;
struct udev_monitor;

// The descriptors file of a USB device in sysfs (device descriptor, then its configurations)
// summed up for the arrival decision: a hub, USB 2.01 or later, a vendor-specific interface.
// Pure; a short or malformed record leaves what it cannot tell at the values of `device`.
void SummariseUsbDescriptors(std::span<const std::uint8_t> descriptors, ArrivedDevice& device);

// Device arrivals on Linux: a udev monitor of USB devices (after the rules have run, so the
// node's permissions and the packager's properties are in place) on the user-interface
// thread's event loop. Each "add" or "bind" of a USB device is summed up from what udev and
// sysfs already hold (the udev property naming the interface GUID, the cached descriptors),
// without opening the device, and handed to OnDeviceArrival (which tells the reader).
//
// User-interface thread only. When udev cannot be watched, says so once in the program's log
// (the context's DebugOutput, at warning) and stays idle: the reader's retries still find the
// box. KSW_ARRIVAL_TRIGGER=off in the environment leaves the monitor off (for measuring the
// retries alone).
class UdevArrivals : public QObject {
  Q_OBJECT

 public:
  UdevArrivals(AppContext& ctx, DescriptorWatch& watch);
  ~UdevArrivals() override;
  UdevArrivals(const UdevArrivals&) = delete;
  UdevArrivals& operator=(const UdevArrivals&) = delete;

  bool Watching() const { return m_watching; }

 private:
  void OnReadable();

  AppContext& m_ctx;
  DescriptorWatch& m_watch;
  struct udev* m_udev = nullptr;
  struct udev_monitor* m_monitor = nullptr;
  bool m_watching = false;
};
