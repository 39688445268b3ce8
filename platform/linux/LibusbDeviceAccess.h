#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/DeviceAccess.h"
#include "platform/linux/UsbDescriptors.h"

struct libusb_context;
struct libusb_device;
struct udev;

// The switch box over libusb-1.0.
//
// - The interface list is a snapshot of the present USB interfaces named by the GUID, ordered
//   by bus and port path so that "first" is stable. A device names its GUID, in this order of
//   preference, by the udev property KSW_INTERFACE_GUID (set by a packager's rule, see
//   docs/usb-permissions.md), by its MS OS 2.0 descriptor set (BOS platform capability) or by
//   its MS OS 1.0 extended properties (asked only of devices with a vendor-specific
//   interface).
// - What a device named is remembered per bus and address until the device goes away, so a
//   device that is not ours is opened at most once while it stays attached. A device whose
//   cached descriptors rule out both descriptor kinds (bcdUSB below 2.01 and no
//   vendor-specific interface) is never opened; hubs are skipped. This keeps devices in
//   autosuspend asleep across the 3 s retries.
// - The device path is the sysfs path of the interface, "/sys/bus/usb/devices/B-P.P:C.I".
// - The "file" is the opened device, the interface handle the claimed interface (a bound
//   kernel driver is detached while it is claimed).
// - Errors: the last error is kept per thread; its text is libusb's or the system's.
//
// Single-threaded by contract (only the reader worker calls it); the libusb context is created
// on first use, on that thread.
class LibusbDeviceAccess : public DeviceAccess {
 public:
  LibusbDeviceAccess() = default;
  ~LibusbDeviceAccess() override;
  LibusbDeviceAccess(const LibusbDeviceAccess&) = delete;
  LibusbDeviceAccess& operator=(const LibusbDeviceAccess&) = delete;

  SystemHandle GetPresentInterfaces(const Guid& guid) override;
  bool EnumFirstInterface(SystemHandle list, const Guid& guid) override;
  std::uint32_t QueryInterfaceDetailSize(SystemHandle list) override;
  SystemHandle AllocateDetail(std::uint32_t bytes) override;
  bool ReadInterfaceDetail(SystemHandle list, SystemHandle detail, std::uint32_t bytes) override;
  std::u16string_view DetailDevicePath(SystemHandle detail) override;
  void FreeDetail(SystemHandle detail) override;
  void DestroyInterfaceList(SystemHandle list) override;

  SystemHandle OpenDeviceFile(const char16_t* path) override;
  void CloseDeviceFile(SystemHandle file) override;

  SystemHandle InitializeInterface(SystemHandle file) override;
  void FreeInterface(SystemHandle usb) override;
  bool QueryDeviceSpeed(SystemHandle usb, std::uint8_t& speed) override;
  bool QueryEndpointCount(SystemHandle usb, std::uint8_t& endpointCount) override;
  bool QueryPipe(SystemHandle usb, std::uint8_t pipeIndex, PipeInfo& pipe) override;
  ReadStatus ReadPipe(SystemHandle usb, std::uint8_t pipeId, std::uint8_t* buffer,
                      std::uint32_t length, std::uint32_t& transferred) override;

  std::optional<std::u16string> LastErrorText() override;

  // The udev property through which a packager names the device's interface GUID(s).
  static constexpr const char* kUdevGuidProperty = "KSW_INTERFACE_GUID";

  // How many times a device has been opened to read its descriptors (for tests of the
  // "ask each device once" rule).
  unsigned DescriptorProbeCount() const { return descriptorProbes_; }

 private:
  struct KnownDevice {
    std::vector<std::uint8_t> ports;
    std::uint8_t configuration = 1;
    std::vector<InterfaceGuid> guids;
  };

  bool EnsureContext();
  KnownDevice Identify(libusb_device* device);
  std::vector<InterfaceGuid> GuidsFromUdev(const std::string& name, bool& named);

  libusb_context* context_ = nullptr;
  struct udev* udev_ = nullptr;
  // Keyed by bus << 8 | address; dropped once the device is no longer listed.
  std::map<std::uint16_t, KnownDevice> known_;
  unsigned descriptorProbes_ = 0;
};
