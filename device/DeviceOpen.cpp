/*
 * Opens and releases the box for the reader worker. The interface class leads to a device path,
 * the path to a file handle, and that to an interface handle, whose pipes are then scanned for the
 * one to read. A step that fails releases what was acquired before it, so a failed open leaves
 * nothing to close.
 */
#include "device/DeviceOpen.h"

#include "platform/DebugOutput.h"
#include "platform/DeviceAccess.h"

namespace {

constexpr std::uint8_t kPipeControl = 0;
constexpr std::uint8_t kPipeIsochronous = 1;
constexpr std::uint8_t kPipeInterrupt = 3;

// Bit 7 of a USB endpoint address is the direction: 0x81 is IN, 0x01 is OUT.
bool IsIn(std::uint8_t pipeId) { return (pipeId & 0x80) != 0; }

}  // namespace

void TraceLastError(DeviceAccess& device, DebugOutput& debug) {
  if (auto text = device.LastErrorText()) debug.Write(*text);
}

bool FindDevicePath(DeviceAccess& device, DebugOutput& debug, const Guid& guid,
                    char16_t (&path)[kDevicePathChars]) {
  const SystemHandle list = device.GetPresentInterfaces(guid);
  if (list == kInvalidHandle) return false;

  if (!device.EnumFirstInterface(list, guid)) {
    // Traced before the list is destroyed, since the cleanup call could replace the thread's last
    // error.
    TraceLastError(device, debug);
    device.DestroyInterfaceList(list);
    return false;
  }

  // The detail has no fixed size: ask for it first, then read into an allocation of that size.
  const std::uint32_t size = device.QueryInterfaceDetailSize(list);
  if (size == 0) {
    TraceLastError(device, debug);
    device.DestroyInterfaceList(list);
    return false;
  }

  const SystemHandle detail = device.AllocateDetail(size);
  if (detail == kNullHandle) {
    device.DestroyInterfaceList(list);
    return false;
  }

  bool found = false;
  if (device.ReadInterfaceDetail(list, detail, size)) {
    const std::u16string_view source = device.DetailDevicePath(detail);
    // 511 characters fit, with the terminator at index 511; 512 are refused rather than cut.
    // `source` is read before FreeDetail releases the detail it came from.
    if (source.size() < static_cast<std::size_t>(kDevicePathChars)) {
      std::size_t i = 0;
      for (; i < source.size() && source[i] != u'\0'; ++i) path[i] = source[i];
      path[i] = u'\0';
      found = true;
    }
  }
  device.FreeDetail(detail);
  device.DestroyInterfaceList(list);
  return found;
}

SystemHandle OpenDeviceFile(DeviceAccess& device, DebugOutput& debug, const Guid& guid) {
  char16_t path[kDevicePathChars];
  if (!FindDevicePath(device, debug, guid, path)) return kInvalidHandle;
  return device.OpenDeviceFile(path);
}

bool OpenDeviceLink(DeviceAccess& device, DebugOutput& debug, DeviceLink& link, const Guid& guid) {
  link.fileHandle = OpenDeviceFile(device, debug, guid);
  if (link.fileHandle == kInvalidHandle) {
    link.interfaceHandle = kInvalidHandle;
    return false;
  }

  const SystemHandle usb = device.InitializeInterface(link.fileHandle);
  if (!HoldsHandle(usb)) {
    device.CloseDeviceFile(link.fileHandle);
    link.fileHandle = kInvalidHandle;
    link.interfaceHandle = kInvalidHandle;
    return false;
  }
  link.interfaceHandle = usb;

  // From here the link is open; a failing query only ends the classification early. The speed
  // itself is not used; a device that fails its query is left without an interrupt pipe.
  std::uint8_t speed = 0;
  if (!device.QueryDeviceSpeed(usb, speed)) return true;

  std::uint8_t endpointCount = 0;
  if (!device.QueryEndpointCount(usb, endpointCount)) return true;

  for (unsigned index = 0; index < endpointCount; ++index) {
    DeviceAccess::PipeInfo pipe{};
    if (!device.QueryPipe(usb, static_cast<std::uint8_t>(index), pipe)) return true;
    // Ends the scan but keeps an interrupt pipe found earlier: bulk, interrupt IN, isochronous
    // leaves the interrupt pipe set, while isochronous first leaves none.
    if (pipe.pipeType == kPipeControl || pipe.pipeType == kPipeIsochronous) return true;
    // Bulk pipes are passed over: the box reports on its interrupt-IN pipe alone.
    if (pipe.pipeType == kPipeInterrupt && IsIn(pipe.pipeId)) {
      // The scan goes on, so the last match wins: with interrupt pipes 0x81 and then 0x83, 0x83 is
      // read. The packet size becomes the length that each read asks for.
      link.interruptPipeId = pipe.pipeId;
      link.reportLength = pipe.maximumPacketSize;
    }
  }
  return true;
}

void CloseDeviceLink(DeviceAccess& device, DeviceLink& link) {
  // The interface was initialised from the file handle, so it goes first. Both handles are reset
  // below, which makes a second call do nothing.
  if (HoldsHandle(link.interfaceHandle)) device.FreeInterface(link.interfaceHandle);
  if (HoldsHandle(link.fileHandle)) {
    device.CloseDeviceFile(link.fileHandle);
    link.fileHandle = kInvalidHandle;
  }
  link.interfaceHandle = kNullHandle;
}
