#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/DeviceAccess.h"
#include "platform/linux/usb/UsbIdentification.h"

struct libusb_context;

// Objects behind the integer handles of DeviceAccess, owned by the table. A handle carries its
// kind and slot, so a stale, freed or foreign handle finds nothing instead of being followed.
template <typename T>
class HandleTable {
 public:
  explicit HandleTable(std::uint16_t kind) : m_kind(kind) {}

  SystemHandle Add(std::unique_ptr<T> object) {
    std::size_t slot = 0;
    while (slot < m_slots.size() && m_slots[slot] != nullptr) ++slot;
    if (slot == m_slots.size()) m_slots.push_back(nullptr);
    m_slots[slot] = std::move(object);
    return static_cast<SystemHandle>(m_kind) << 16 | (slot + 1);
  }
  T* Find(SystemHandle handle) const {
    const std::size_t slot = SlotOf(handle);
    return slot < m_slots.size() ? m_slots[slot].get() : nullptr;
  }
  std::unique_ptr<T> Take(SystemHandle handle) {
    const std::size_t slot = SlotOf(handle);
    return slot < m_slots.size() ? std::move(m_slots[slot]) : nullptr;
  }

 private:
  std::size_t SlotOf(SystemHandle handle) const {
    if ((handle >> 16) != m_kind || (handle & 0xFFFF) == 0) return static_cast<std::size_t>(-1);
    return (handle & 0xFFFF) - 1;
  }

  std::uint16_t m_kind;
  std::vector<std::unique_ptr<T>> m_slots;
};

// The switch box over libusb-1.0: the access half (list, detail, open, claim, pipes, read).
// Which devices name the GUID is UsbIdentifier's business (see UsbIdentification.h).
//
// - The interface list is a snapshot of the present USB interfaces named by the GUID, ordered
//   by bus and port path so that "first" is stable.
// - The device path is the sysfs path of the interface, "/sys/bus/usb/devices/B-P.P:C.I".
// - The "file" is the opened device, the interface handle the claimed interface (a bound
//   kernel driver is detached while it is claimed).
// - A read is one libusb interrupt transfer, allocated at the claim and submitted again for
//   each read; the read waits in libusb_handle_events_completed until its callback has run.
//   Only libusb touches the device's file: whichever thread handles the context's events
//   completes the transfer, and nothing of the adapter's is allocated per report (libusb
//   allocates its own request record per submission). A transfer is in flight only inside
//   ReadPipe, which returns only after its callback ran (an unplug ends it with NO_DEVICE, a
//   failure of the event handling cancels it first), so no close ever meets one.
// - Transfer statuses and libusb's error codes mean what LibusbErrors.h says.
// - Errors: the last error and its DeviceProblem are kept per thread; the text is libusb's or
//   the system's. A refused open or claim and a failed libusb start also leave a note that
//   says what failed and what to do (LastProblemNote); the device log writes it, once for each
//   distinct failure.
//
// Single-threaded by contract (only the reader worker calls it). The libusb context is the
// adapter's own, created on first use on that thread, or one the caller made and keeps: other
// threads may then handle that context's events too, as libusb allows.
class LibusbDeviceAccess : public DeviceAccess {
 public:
  // `log` (the program's log; null: the set-up command's terminal) takes what the lookup says
  // about a device outside the device log's failures (see UsbIdentifier).
  explicit LibusbDeviceAccess(UsbIdentifier::Clock clock = &std::chrono::steady_clock::now,
                              DebugOutput* log = nullptr);
  // Works on `context`, which stays the caller's and must outlive this object.
  LibusbDeviceAccess(libusb_context* context, UsbIdentifier::Clock clock,
                     DebugOutput* log = nullptr);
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
  DeviceProblem LastProblem() override;
  std::u16string LastProblemNote() override;

  // How many times a device has been opened to read its descriptors. For the tests of the
  // rules "ask each device once" and "ask a refused device again only once its node changed":
  // an open that the node's permissions refuse leaves no trace on the device, so this count
  // is the only place where such an attempt shows.
  unsigned DescriptorProbeCount() const;

 private:
  struct InterfaceList;
  struct Detail;
  struct OpenDevice;
  struct ClaimedInterface;

  bool EnsureContext();

  UsbIdentifier::Clock m_clock;
  DebugOutput* m_log;
  libusb_context* m_context = nullptr;
  bool m_ownsContext = true;
  std::unique_ptr<UsbIdentifier> m_identifier;
  // Initialised where the object types are complete.
  HandleTable<InterfaceList> m_lists;
  HandleTable<Detail> m_details;
  HandleTable<OpenDevice> m_devices;
  HandleTable<ClaimedInterface> m_interfaces;
};
