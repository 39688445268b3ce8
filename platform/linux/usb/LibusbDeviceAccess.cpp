/*
 * Offers a list, detail, open, initialise and read sequence of device calls on top of libusb.
 * GetPresentInterfaces starts an attempt and collects candidates, EnumFirstInterface settles on
 * one as a path, the detail calls carry that path to OpenDeviceFile, and InitializeInterface
 * claims the interface that ReadPipe then reads. Callers hold only handles into tables, and a
 * claimed interface points at its open device, so it has to be freed first. Failures are left in a
 * record of the calling thread, which the three Last... methods read.
 */
#include "platform/linux/usb/LibusbDeviceAccess.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "device/ReaderWorker.h"
#include "platform/linux/system/LinuxSystem.h"
#include "platform/linux/system/TextConvert.h"
#include "platform/linux/usb/LibusbErrors.h"

namespace {

// The calling thread's last error: an errno value or a libusb error code, and what it means
// to the user.
struct LastError {
  // While this is kNone no failure is recorded, and the readers below ignore the other fields.
  enum class Source { kNone, kErrno, kLibusb } source = Source::kNone;
  int code = 0;
  DeviceProblem problem = DeviceProblem::kOther;
  std::string note;  // what failed and what to do, when there is more to say than the kind
};
// Each thread has its own record, so the cause of a failure must be asked for on the thread whose
// call failed.
thread_local LastError tLastError;

// Replaces the whole record, note included, so that no note of an earlier failure clings to this
// one. A caller that has a note to add must do so after this call.
void SetErrno(int code, DeviceProblem problem) {
  tLastError = {LastError::Source::kErrno, code, problem, {}};
}

// The problem is derived from the code alone; callers that know more overwrite the problem or the
// note afterwards.
void SetLibusb(int code) {
  tLastError = {LastError::Source::kLibusb, code, ProblemOfLibusbError(code), {}};
}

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

// The WinUSB speed value for a libusb speed: 1 for low and full speed, 3 for high speed and
// above. Speed is only informational, so an unknown speed also gives 1.
std::uint8_t WinUsbSpeedValue(int libusbSpeed) {
  switch (libusbSpeed) {
    case LIBUSB_SPEED_HIGH:
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS:
      return 3;
    default:  // low, full, and whatever the system could not tell
      return 1;
  }
}

}  // namespace

// One search result. `found` stays empty until EnumFirstInterface succeeds, and the size and
// detail calls refuse the list until then. The last two fields keep the reason for an empty
// result, noted during the search and reported by EnumFirstInterface.
struct LibusbDeviceAccess::InterfaceList {
  std::vector<InterfaceLocation> candidates;
  std::optional<std::u16string> found;  // the path of the interface taken by EnumFirstInterface
  DeviceProblem problemWhenEmpty = DeviceProblem::kNotFound;
  std::string noteWhenEmpty;
};

// `bytes` is the size the caller asked for and serves only as a limit in ReadInterfaceDetail; the
// path is stored separately and is empty until that call succeeds.
struct LibusbDeviceAccess::Detail {
  std::uint32_t bytes;
  std::u16string path;
};

// Owns the open libusb handle. Copying is forbidden because two copies would close it twice.
struct LibusbDeviceAccess::OpenDevice {
  OpenDevice(libusb_device_handle* h, const InterfaceLocation& l) : handle(h), location(l) {}
  ~OpenDevice() { libusb_close(handle); }
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;

  libusb_device_handle* handle;
  InterfaceLocation location;
};

struct LibusbDeviceAccess::ClaimedInterface {
  ClaimedInterface(OpenDevice* d, libusb_transfer* t) : device(d), transfer(t) {}
  ~ClaimedInterface() {
    // Never in flight here: ReadPipe returns only after the transfer's callback ran.
    libusb_free_transfer(transfer);
    libusb_release_interface(device->handle, device->location.interfaceNumber);
  }
  ClaimedInterface(const ClaimedInterface&) = delete;
  ClaimedInterface& operator=(const ClaimedInterface&) = delete;

  OpenDevice* device;         // the table's; the contract frees the interface before its file
  libusb_transfer* transfer;  // the one interrupt transfer that every read reuses
  // Stays false when the active configuration could not be read or does not list the interface.
  // The claim still holds then, but the endpoint queries fail.
  bool settingsKnown = false;
  std::uint8_t endpointCount = 0;
  std::vector<DeviceAccess::PipeInfo> pipes;
};

LibusbDeviceAccess::LibusbDeviceAccess(UsbIdentifier::Clock clock, DebugOutput* log)
    : m_clock(std::move(clock)),
      m_log(log),
      m_lists(1),
      m_details(2),
      m_devices(3),
      m_interfaces(4) {}

// Works on a context made by the caller, which the destructor leaves alone. The identifier is
// still made only at the first EnsureContext.
LibusbDeviceAccess::LibusbDeviceAccess(libusb_context* context, UsbIdentifier::Clock clock,
                                       DebugOutput* log)
    : m_clock(std::move(clock)),
      m_log(log),
      m_context(context),
      m_ownsContext(false),
      m_lists(1),
      m_details(2),
      m_devices(3),
      m_interfaces(4) {}

LibusbDeviceAccess::~LibusbDeviceAccess() {
  // Handles the caller still holds go before the context they belong to.
  m_interfaces = HandleTable<ClaimedInterface>{4};
  // Devices go after the interfaces, since ~ClaimedInterface releases its claim through the
  // device's handle. The identifier was made with the context and so goes before libusb_exit.
  m_devices = HandleTable<OpenDevice>{3};
  m_identifier.reset();
  if (m_context != nullptr && m_ownsContext) libusb_exit(m_context);
}

unsigned LibusbDeviceAccess::DescriptorProbeCount() const {
  return m_identifier ? m_identifier->ProbeCount() : 0;
}

// Makes the context and the identifier at first use. After a failure the context is null again, so
// the next attempt starts libusb afresh.
bool LibusbDeviceAccess::EnsureContext() {
  if (m_context != nullptr) {
    if (!m_identifier) m_identifier = std::make_unique<UsbIdentifier>(m_context, m_clock, m_log);
    return true;
  }
  const int r = libusb_init(&m_context);
  if (r != 0) {
    m_context = nullptr;
    SetLibusb(r);
    // Overrides what SetLibusb derived from the code: the library did not start, which says
    // nothing about a device.
    tLastError.problem = DeviceProblem::kOther;
    tLastError.note =
        (std::string("cannot look for the switch box: starting libusb failed (") +
         libusb_strerror(r) +
         "); check that /dev/bus/usb and /sys/bus/usb are present (on a container, pass the "
         "USB devices in), then restart the program");
    return false;
  }
  m_identifier = std::make_unique<UsbIdentifier>(m_context, m_clock, m_log);
  return true;
}

// Returns a list handle even when nothing matched; the failure then shows in EnumFirstInterface.
// An invalid handle means that the search itself could not be made.
SystemHandle LibusbDeviceAccess::GetPresentInterfaces(const Guid& guid) {
  // An attempt begins here; the thread may have run an earlier one.
  tLastError = {};
  if (!EnsureContext()) return kInvalidHandle;
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(m_context, &devices);
  if (count < 0) {
    SetLibusb(static_cast<int>(count));
    return kInvalidHandle;
  }
  const std::span<libusb_device* const> present(devices, static_cast<std::size_t>(count));
  m_identifier->Refresh(present);

  auto list = std::make_unique<InterfaceList>();
  for (const auto& [key, known] : m_identifier->Known()) {
    for (const InterfaceGuid& named : known.guids) {
      if (named.guid == guid) {
        // The bus number is held above the low eight bits of the key: a key of 0x0305 gives bus 3.
        list->candidates.push_back(InterfaceLocation{static_cast<std::uint8_t>(key >> 8),
                                                     known.ports, known.configuration,
                                                     named.interfaceNumber});
      }
    }
  }
  // The 1 also drops the list's references to the devices. The candidates hold locations and not
  // device pointers, so they stay usable.
  libusb_free_device_list(devices, 1);
  if (list->candidates.empty()) {
    list->problemWhenEmpty = m_identifier->ProblemWhenNotFound();
    list->noteWhenEmpty = m_identifier->NoteWhenNotFound();
  }

  // A fixed order makes the first candidate independent of the order in which libusb lists the
  // devices: with boxes on buses 2 and 1, the one on bus 1 is taken.
  std::sort(list->candidates.begin(), list->candidates.end(),
            [](const InterfaceLocation& a, const InterfaceLocation& b) {
              if (a.bus != b.bus) return a.bus < b.bus;
              if (a.ports != b.ports) return a.ports < b.ports;
              return a.interfaceNumber < b.interfaceNumber;
            });
  return m_lists.Add(std::move(list));
}

// The GUID is not looked at again, as the list was already filtered by it. The front of the sorted
// list is the one interface offered.
bool LibusbDeviceAccess::EnumFirstInterface(SystemHandle handle, const Guid&) {
  InterfaceList* list = m_lists.Find(handle);
  if (list == nullptr) {
    SetErrno(EINVAL, DeviceProblem::kOther);
    return false;
  }
  if (list->candidates.empty()) {
    SetErrno(ENODEV, list->problemWhenEmpty);
    tLastError.note = list->noteWhenEmpty;
    return false;
  }
  list->found = Utf8ToUtf16(InterfacePath(list->candidates.front()));
  return true;
}

// A path of 10 characters needs 4 + 11 * 2 = 26 bytes. 0 means failure: an unknown list, or one
// without a path chosen by EnumFirstInterface.
std::uint32_t LibusbDeviceAccess::QueryInterfaceDetailSize(SystemHandle handle) {
  InterfaceList* list = m_lists.Find(handle);
  if (list == nullptr || !list->found) {
    SetErrno(EINVAL, DeviceProblem::kOther);
    return 0;
  }
  // Like the system's detail record: a size field, then the terminated UTF-16 path.
  return static_cast<std::uint32_t>(sizeof(std::uint32_t) +
                                    (list->found->size() + 1) * sizeof(char16_t));
}

SystemHandle LibusbDeviceAccess::AllocateDetail(std::uint32_t bytes) {
  return m_details.Add(std::make_unique<Detail>(Detail{bytes, {}}));
}

bool LibusbDeviceAccess::ReadInterfaceDetail(SystemHandle listHandle, SystemHandle detailHandle,
                                             std::uint32_t bytes) {
  InterfaceList* list = m_lists.Find(listHandle);
  Detail* detail = m_details.Find(detailHandle);
  if (list == nullptr || detail == nullptr || !list->found) {
    SetErrno(EINVAL, DeviceProblem::kOther);
    return false;
  }
  const std::size_t needed = sizeof(std::uint32_t) + (list->found->size() + 1) * sizeof(char16_t);
  // The size must fit from both sides. When 26 bytes are needed and 26 were allocated, 26 passes,
  // 24 is too small for the path, and 30 exceeds the allocation.
  if (bytes > detail->bytes || bytes < needed) {
    SetErrno(ENOBUFS, DeviceProblem::kOther);
    return false;
  }
  detail->path = *list->found;
  return true;
}

// The view points into the stored detail, so it must not be used after FreeDetail or after another
// ReadInterfaceDetail into the same handle.
std::u16string_view LibusbDeviceAccess::DetailDevicePath(SystemHandle handle) {
  Detail* detail = m_details.Find(handle);
  return detail == nullptr ? std::u16string_view{} : std::u16string_view(detail->path);
}

void LibusbDeviceAccess::FreeDetail(SystemHandle handle) { m_details.Take(handle); }

void LibusbDeviceAccess::DestroyInterfaceList(SystemHandle handle) { m_lists.Take(handle); }

// The path names a place and not a device object, so the devices are listed afresh and the one now
// at that bus and port path is opened.
SystemHandle LibusbDeviceAccess::OpenDeviceFile(const char16_t* path) {
  // A null path and one that cannot be parsed both end up as no location and are reported as not
  // found.
  const std::optional<InterfaceLocation> location =
      path == nullptr ? std::nullopt : ParseInterfacePath(Utf16ToUtf8(path));
  if (!location) {
    SetErrno(ENOENT, DeviceProblem::kNotFound);
    return kInvalidHandle;
  }
  if (!EnsureContext()) return kInvalidHandle;

  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(m_context, &devices);
  if (count < 0) {
    SetLibusb(static_cast<int>(count));
    return kInvalidHandle;
  }
  libusb_device* device = nullptr;
  for (ssize_t i = 0; i < count; ++i) {
    if (libusb_get_bus_number(devices[i]) == location->bus &&
        PortPathOf(devices[i]) == location->ports) {
      device = devices[i];
      break;
    }
  }
  SystemHandle result = kInvalidHandle;
  if (device == nullptr) {
    SetErrno(ENODEV, DeviceProblem::kNotFound);
  } else {
    libusb_device_handle* handle = nullptr;
    const int r = libusb_open(device, &handle);
    if (r == 0) {
      // An open handle keeps its own reference to the device, so the list can be released below
      // while the device stays in use.
      result = m_devices.Add(std::make_unique<OpenDevice>(handle, *location));
    } else {
      SetLibusb(r);
      if (r == LIBUSB_ERROR_ACCESS) {
        tLastError.note = "permission denied opening USB device " +
                          PortName(location->bus, location->ports) + ": see the udev rule in " +
                          PermissionsGuidePath();
      }
    }
  }
  libusb_free_device_list(devices, 1);
  return result;
}

// ~OpenDevice closes the libusb handle, so interfaces claimed on it must be freed with
// FreeInterface before this.
void LibusbDeviceAccess::CloseDeviceFile(SystemHandle handle) { m_devices.Take(handle); }

// Claims the interface named by the opened path and copies its endpoint data. Failure gives
// kNullHandle here, while OpenDeviceFile gives kInvalidHandle, so the two results need different
// tests.
SystemHandle LibusbDeviceAccess::InitializeInterface(SystemHandle handle) {
  OpenDevice* device = m_devices.Find(handle);
  if (device == nullptr) {
    SetErrno(EBADF, DeviceProblem::kOther);
    return kNullHandle;
  }
  const std::uint8_t number = device->location.interfaceNumber;
  const std::string name = PortName(device->location.bus, device->location.ports);
  // A bound kernel driver is detached while the interface is claimed; not every system allows
  // that, and then the claim fails while the driver holds the interface.
  const bool driverBound = libusb_kernel_driver_active(device->handle, number) == 1;
  // Must come before the claim, which does the detaching. The result is ignored, because the claim
  // shows whether the interface can be had. The driver was asked about earlier, since a successful
  // claim would have removed it.
  libusb_set_auto_detach_kernel_driver(device->handle, 1);
  const int r = libusb_claim_interface(device->handle, number);
  if (r != 0) {
    SetLibusb(r);
    // When a driver was bound, every failed claim counts as busy, whatever its code. Without one,
    // only the two codes named here do, and other errors keep the problem derived from the code.
    if (r == LIBUSB_ERROR_BUSY || r == LIBUSB_ERROR_NOT_SUPPORTED || driverBound) {
      tLastError.problem = DeviceProblem::kBusy;
      if (driverBound) {
        tLastError.note = ("switch box " + name + ": a kernel driver holds interface " +
                           std::to_string(number) + " and could not be detached (" +
                           libusb_strerror(r) + "); see " + PermissionsGuidePath() +
                           " to keep that driver off the box; retrying every " + RetryPeriodText());
      } else {
        tLastError.note =
            ("switch box " + name + " is held by another program (claiming interface " +
             std::to_string(number) + " failed: " + libusb_strerror(r) +
             "); close that program and the box is taken within " + RetryPeriodText());
      }
    } else {
      tLastError.note =
          ("switch box " + name + ": claiming interface " + std::to_string(number) + " failed (" +
           libusb_strerror(r) + "); retrying every " + RetryPeriodText());
    }
    return kNullHandle;
  }

  // The 0 is the number of isochronous packets, which an interrupt transfer does not have.
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) {
    // No ClaimedInterface exists yet to undo the claim, so it is released by hand. Once the object
    // below is made, its destructor takes care of both the transfer and the claim.
    libusb_release_interface(device->handle, number);
    SetLibusb(LIBUSB_ERROR_NO_MEM);
    return kNullHandle;
  }
  auto claimed = std::make_unique<ClaimedInterface>(device, transfer);
  libusb_config_descriptor* config = nullptr;
  // A failure here does not undo the claim: the interface is handed out with settingsKnown false
  // and no pipes.
  if (libusb_get_active_config_descriptor(libusb_get_device(device->handle), &config) == 0) {
    for (int i = 0; i < config->bNumInterfaces && !claimed->settingsKnown; ++i) {
      const libusb_interface& iface = config->interface[i];
      for (int a = 0; a < iface.num_altsetting; ++a) {
        const libusb_interface_descriptor& setting = iface.altsetting[a];
        // Only alternate setting 0 of the claimed interface is recorded, as nothing here selects
        // another.
        if (setting.bInterfaceNumber != number || setting.bAlternateSetting != 0) continue;
        claimed->settingsKnown = true;
        claimed->endpointCount = setting.bNumEndpoints;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = setting.endpoint[e];
          // The low two bits of the attributes are the transfer type, 3 being interrupt. The low
          // eleven bits of the packet size are the size itself: 0x1400 gives 0x400, or 1024 bytes.
          claimed->pipes.push_back(PipeInfo{static_cast<std::uint8_t>(ep.bmAttributes & 0x03),
                                            ep.bEndpointAddress,
                                            static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x7FF)});
        }
        break;
      }
    }
    libusb_free_config_descriptor(config);
  }
  return m_interfaces.Add(std::move(claimed));
}

// Ends the claim and frees its transfer. No read may be running on the interface at that time.
void LibusbDeviceAccess::FreeInterface(SystemHandle handle) { m_interfaces.Take(handle); }

bool LibusbDeviceAccess::QueryDeviceSpeed(SystemHandle handle, std::uint8_t& speed) {
  ClaimedInterface* claimed = m_interfaces.Find(handle);
  if (claimed == nullptr) {
    SetErrno(EBADF, DeviceProblem::kOther);
    return false;
  }
  speed = WinUsbSpeedValue(libusb_get_device_speed(libusb_get_device(claimed->device->handle)));
  return true;
}

bool LibusbDeviceAccess::QueryEndpointCount(SystemHandle handle, std::uint8_t& endpointCount) {
  ClaimedInterface* claimed = m_interfaces.Find(handle);
  // An unknown handle and an interface whose settings could not be read give the same error, so
  // callers cannot tell them apart.
  if (claimed == nullptr || !claimed->settingsKnown) {
    SetLibusb(LIBUSB_ERROR_NOT_FOUND);
    return false;
  }
  endpointCount = claimed->endpointCount;
  return true;
}

bool LibusbDeviceAccess::QueryPipe(SystemHandle handle, std::uint8_t pipeIndex, PipeInfo& pipe) {
  ClaimedInterface* claimed = m_interfaces.Find(handle);
  // Pipes are numbered from 0 in descriptor order: with two of them, 0 and 1 are valid and 2
  // fails. When the settings are unknown the list is empty and every index fails.
  if (claimed == nullptr || pipeIndex >= claimed->pipes.size()) {
    SetLibusb(LIBUSB_ERROR_NOT_FOUND);
    return false;
  }
  pipe = claimed->pipes[pipeIndex];
  return true;
}

// Blocks the calling thread until the device sends data or the transfer fails. Every read on an
// interface reuses one transfer, so two reads on the same handle must not overlap.
DeviceAccess::ReadStatus LibusbDeviceAccess::ReadPipe(SystemHandle handle, std::uint8_t pipeId,
                                                      std::uint8_t* buffer, std::uint32_t length,
                                                      std::uint32_t& transferred) {
  transferred = 0;
  ClaimedInterface* claimed = m_interfaces.Find(handle);
  // Only an IN endpoint is ever read: an OUT id would make the library send the buffer.
  if (claimed == nullptr || (pipeId & 0x80) == 0) {
    SetLibusb(LIBUSB_ERROR_INVALID_PARAM);
    return ReadStatus::kFailed;
  }
  // A longer request is shortened: 100000 bytes become 65535, and `transferred` tells how many
  // really came.
  const std::uint32_t asked = std::min<std::uint32_t>(length, 0xFFFF);

  int done = 0;
  libusb_transfer* transfer = claimed->transfer;
  // Time-out 0: wait for as long as the device sends nothing.
  libusb_fill_interrupt_transfer(transfer, claimed->device->handle, pipeId, buffer,
                                 static_cast<int>(asked), &TransferDone, &done, 0);
  // A transfer that was not accepted never runs its callback, so waiting for it here would not
  // end.
  if (const int r = libusb_submit_transfer(transfer); r != 0) {
    SetLibusb(r);
    return ReadStatus::kFailed;
  }
  // As libusb's own synchronous calls wait: until the callback ran, here or on another thread
  // that handles the context's events. When the event handling itself breaks, the transfer is
  // cancelled and still waited for, so that it never outlives the read.
  while (!IsDone(done)) {
    // Passing `done` lets the call return when another thread has already completed the transfer.
    // An interruption is no failure, so the loop simply waits again.
    const int r = libusb_handle_events_completed(m_context, &done);
    if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(transfer);
  }
  // Set before the status is looked at, so a failed read can still report bytes that arrived
  // before the error.
  if (transfer->actual_length > 0) {
    transferred = std::min(static_cast<std::uint32_t>(transfer->actual_length), length);
  }
  const int error = LibusbErrorOfTransferStatus(transfer->status);
  if (error == LIBUSB_SUCCESS) return ReadStatus::kOk;
  SetLibusb(error);
  return ReadStatus::kFailed;
}

// Describes the code only; the advice for the user is in LastProblemNote. A successful call does
// not clear the record, so the text means something only right after a failure.
std::optional<std::u16string> LibusbDeviceAccess::LastErrorText() {
  switch (tLastError.source) {
    case LastError::Source::kErrno: {
      char text[256];
      // The GNU strerror_r may return a static text instead of filling the buffer.
      const char* message = strerror_r(tLastError.code, text, sizeof text);
      return Utf8ToUtf16(message);
    }
    case LastError::Source::kLibusb:
      return Utf8ToUtf16(libusb_strerror(tLastError.code));
    case LastError::Source::kNone:
      break;
  }
  return std::nullopt;
}

DeviceProblem LibusbDeviceAccess::LastProblem() {
  return tLastError.source == LastError::Source::kNone ? DeviceProblem::kOther : tLastError.problem;
}

// Empty when no failure is recorded, and also when the failure left nothing to add to its kind.
std::u16string LibusbDeviceAccess::LastProblemNote() {
  return tLastError.source == LastError::Source::kNone ? std::u16string()
                                                       : Utf8ToUtf16(tLastError.note);
}
