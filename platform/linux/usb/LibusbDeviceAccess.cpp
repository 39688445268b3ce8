#include "platform/linux/usb/LibusbDeviceAccess.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "device/ReaderService.h"
#include "platform/linux/system/LinuxSystem.h"
#include "platform/linux/system/TextConvert.h"
#include "platform/linux/usb/LibusbErrors.h"

namespace {

constexpr std::uint8_t kIsochronous = LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
constexpr std::uint8_t kInterrupt = LIBUSB_TRANSFER_TYPE_INTERRUPT;

// A read's completion flag, which libusb_handle_events_completed also reads. The callback runs
// on whichever thread handles the context's events, so the adapter's own accesses are atomic.
void MarkDone(int& done) { std::atomic_ref<int>(done).store(1, std::memory_order_release); }
// The acquire pairs with the release in MarkDone: once this returns true, the results libusb
// stored in the transfer before the callback are visible too.
bool IsDone(int& done) { return std::atomic_ref<int>(done).load(std::memory_order_acquire) != 0; }

// user_data points to a local variable of ReadPipe, which is why ReadPipe may not return while a
// transfer is still under way.
void LIBUSB_CALL TransferDone(libusb_transfer* transfer) {
  MarkDone(*static_cast<int*>(transfer->user_data));
}

std::u16string LibusbText(int code) { return Utf8ToUtf16(libusb_strerror(code)); }

void Failed(DevicePort::OpenResult& result, int libusbCode, std::string note = {}) {
  result.problem = ProblemOfLibusbError(libusbCode);
  result.note = Utf8ToUtf16(note);
}

}  // namespace

LibusbDeviceAccess::LibusbDeviceAccess(UsbIdentifier::Clock clock, DebugOutput* log)
    : m_clock(std::move(clock)), m_log(log) {}

LibusbDeviceAccess::LibusbDeviceAccess(libusb_context* context, UsbIdentifier::Clock clock,
                                       DebugOutput* log)
    : m_clock(std::move(clock)), m_log(log), m_context(context), m_ownsContext(false) {}

LibusbDeviceAccess::~LibusbDeviceAccess() {
  // What is still open goes before the context it belongs to.
  Close();
  m_identifier.reset();
  if (m_context != nullptr && m_ownsContext) libusb_exit(m_context);
}

unsigned LibusbDeviceAccess::DescriptorProbeCount() const {
  return m_identifier ? m_identifier->ProbeCount() : 0;
}

bool LibusbDeviceAccess::EnsureContext(OpenResult& result) {
  if (m_context == nullptr) {
    const int r = libusb_init(&m_context);
    if (r != 0) {
      m_context = nullptr;
      result.problem = DeviceProblem::kOther;
      result.note = Utf8ToUtf16(
          std::string("cannot look for the switch box: starting libusb failed (") +
          libusb_strerror(r) +
          "); check that /dev/bus/usb and /sys/bus/usb are present (on a container, pass the "
          "USB devices in), then restart the program");
      return false;
    }
  }
  if (!m_identifier) m_identifier = std::make_unique<UsbIdentifier>(m_context, m_clock, m_log);
  return true;
}

DevicePort::OpenResult LibusbDeviceAccess::Open(const Guid& guid) {
  {
    const std::lock_guard lock(m_mutex);
    m_cancelled = false;
  }
  OpenResult result;
  m_reportPipe = 0;
  if (!EnsureContext(result)) return result;
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(m_context, &devices);
  if (count < 0) {
    Failed(result, static_cast<int>(count));
    return result;
  }
  const std::span<libusb_device* const> present(devices, static_cast<std::size_t>(count));
  m_identifier->Refresh(present);

  // The first interface named by the GUID, in bus, port and interface order.
  std::optional<InterfaceLocation> first;
  for (const auto& [key, known] : m_identifier->Known()) {
    for (const InterfaceGuid& named : known.guids) {
      if (named.guid != guid) continue;
      const InterfaceLocation here{static_cast<std::uint8_t>(key >> 8), known.ports,
                                   known.configuration, named.interfaceNumber};
      const auto earlier = [](const InterfaceLocation& a, const InterfaceLocation& b) {
        if (a.bus != b.bus) return a.bus < b.bus;
        if (a.ports != b.ports) return a.ports < b.ports;
        return a.interfaceNumber < b.interfaceNumber;
      };
      if (!first || earlier(here, *first)) first = here;
    }
  }
  if (!first) {
    result.problem = m_identifier->ProblemWhenNotFound();
    result.note = Utf8ToUtf16(m_identifier->NoteWhenNotFound());
    char text[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    result.systemText = Utf8ToUtf16(strerror_r(ENODEV, text, sizeof text));
    libusb_free_device_list(devices, 1);
    return result;
  }

  libusb_device* device = nullptr;
  for (libusb_device* candidate : present) {
    if (libusb_get_bus_number(candidate) == first->bus && PortPathOf(candidate) == first->ports) {
      device = candidate;
      break;
    }
  }
  const int r = device == nullptr ? LIBUSB_ERROR_NO_DEVICE : libusb_open(device, &m_handle);
  libusb_free_device_list(devices, 1);
  if (r != 0) {
    m_handle = nullptr;
    std::string note;
    if (r == LIBUSB_ERROR_ACCESS) {
      note = "permission denied opening USB device " + PortName(first->bus, first->ports) +
             ": see the udev rule in " + PermissionsGuidePath();
    }
    Failed(result, r, std::move(note));
    return result;
  }
  if (!Claim(*first, result)) {
    libusb_close(m_handle);
    m_handle = nullptr;
    return result;
  }
  result.opened = true;
  result.reportLength = m_reportLength;
  return result;
}

bool LibusbDeviceAccess::Claim(const InterfaceLocation& location, OpenResult& result) {
  const std::uint8_t number = location.interfaceNumber;
  const std::string name = PortName(location.bus, location.ports);
  // A bound kernel driver is detached while the interface is claimed; not every system allows
  // that, and then the claim fails while the driver holds the interface.
  const bool driverBound = libusb_kernel_driver_active(m_handle, number) == 1;
  libusb_set_auto_detach_kernel_driver(m_handle, 1);
  if (const int r = libusb_claim_interface(m_handle, number); r != 0) {
    if (r == LIBUSB_ERROR_BUSY || r == LIBUSB_ERROR_NOT_SUPPORTED || driverBound) {
      Failed(result, r,
             driverBound
                 ? "switch box " + name + ": a kernel driver holds interface " +
                       std::to_string(number) + " and could not be detached (" +
                       libusb_strerror(r) + "); see " + PermissionsGuidePath() +
                       " to keep that driver off the box; retrying every " + RetryPeriodText()
                 : "switch box " + name + " is held by another program (claiming interface " +
                       std::to_string(number) + " failed: " + libusb_strerror(r) +
                       "); close that program and the box is taken within " + RetryPeriodText());
      result.problem = DeviceProblem::kBusy;
    } else {
      Failed(result, r,
             "switch box " + name + ": claiming interface " + std::to_string(number) + " failed (" +
                 libusb_strerror(r) + "); retrying every " + RetryPeriodText());
    }
    return false;
  }
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) {
    libusb_release_interface(m_handle, number);
    Failed(result, LIBUSB_ERROR_NO_MEM);
    return false;
  }
  {
    const std::lock_guard lock(m_mutex);
    m_transfer = transfer;
  }
  m_interface = number;
  m_claimed = true;

  // The endpoints of alternate setting 0 in their order, up to an isochronous one; bulk ones
  // are passed over. Without the descriptor there is no report pipe, and the first read fails.
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(libusb_get_device(m_handle), &config) != 0) return true;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& iface = config->interface[i];
    for (int a = 0; a < iface.num_altsetting; ++a) {
      const libusb_interface_descriptor& setting = iface.altsetting[a];
      if (setting.bInterfaceNumber != number || setting.bAlternateSetting != 0) continue;
      for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = setting.endpoint[e];
        const std::uint8_t type = ep.bmAttributes & 0x03;
        if (type == kIsochronous) break;
        if (type == kInterrupt && (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
          m_reportPipe = ep.bEndpointAddress;
          m_reportLength = static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x7FF);
        }
      }
      libusb_free_config_descriptor(config);
      return true;
    }
  }
  libusb_free_config_descriptor(config);
  return true;
}

DevicePort::ReadResult LibusbDeviceAccess::Read(std::span<std::uint8_t> buffer) {
  ReadResult result;
  const auto failed = [&](int code) {
    result.outcome = ReadOutcome::kFailed;
    result.systemText = LibusbText(code);
    return result;
  };
  // Only an IN endpoint is ever read: an OUT id would make the library send the buffer.
  if (m_handle == nullptr || (m_reportPipe & LIBUSB_ENDPOINT_IN) == 0) {
    return failed(LIBUSB_ERROR_INVALID_PARAM);
  }
  const int asked = static_cast<int>(std::min<std::size_t>(buffer.size(), 0xFFFF));
  int done = 0;
  libusb_transfer* transfer = m_transfer;
  // Time-out 0: wait for as long as the device sends nothing.
  libusb_fill_interrupt_transfer(transfer, m_handle, m_reportPipe, buffer.data(), asked,
                                 &TransferDone, &done, 0);
  {
    const std::lock_guard lock(m_mutex);
    if (m_cancelled) {
      result.outcome = ReadOutcome::kCancelled;
      return result;
    }
    if (const int r = libusb_submit_transfer(transfer); r != 0) return failed(r);
    m_inFlight = true;
  }
  // As libusb's own synchronous calls wait: until the callback ran, here or on another thread
  // that handles the context's events. When the event handling itself breaks, the transfer is
  // cancelled and still waited for, so that it never outlives the read.
  while (!IsDone(done)) {
    const int r = libusb_handle_events_completed(m_context, &done);
    if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(transfer);
  }
  bool cancelled = false;
  {
    const std::lock_guard lock(m_mutex);
    m_inFlight = false;
    cancelled = m_cancelled;
  }
  if (transfer->actual_length > 0) {
    result.length = std::min(static_cast<std::uint32_t>(transfer->actual_length),
                             static_cast<std::uint32_t>(buffer.size()));
  }
  if (transfer->status == LIBUSB_TRANSFER_CANCELLED && cancelled) {
    result.outcome = ReadOutcome::kCancelled;
    return result;
  }
  const int error = LibusbErrorOfTransferStatus(transfer->status);
  if (error != LIBUSB_SUCCESS) return failed(error);
  result.outcome = ReadOutcome::kReport;
  return result;
}

void LibusbDeviceAccess::Cancel() {
  const std::lock_guard lock(m_mutex);
  m_cancelled = true;
  // Submitted under the same lock, so a transfer in flight is one libusb knows.
  if (m_inFlight) libusb_cancel_transfer(m_transfer);
}

void LibusbDeviceAccess::Close() {
  {
    // Never in flight here: Read returns only after the transfer's callback ran.
    const std::lock_guard lock(m_mutex);
    if (m_transfer != nullptr) libusb_free_transfer(m_transfer);
    m_transfer = nullptr;
  }
  if (m_claimed) libusb_release_interface(m_handle, m_interface);
  m_claimed = false;
  if (m_handle != nullptr) libusb_close(m_handle);
  m_handle = nullptr;
}
