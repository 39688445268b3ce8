/*
 * Finds USB interfaces by GUID, opens and claims one, and reads packets from it through libusb.
 * GetPresentInterfaces builds a sorted candidate list; the enumeration and detail calls turn its
 * first entry into a sysfs-style path; OpenDeviceFile parses that path back and looks the device
 * up again. InitializeInterface then claims the interface and copies its endpoint data for the
 * query calls, and ReadPipe waits for input. Each handle is a pointer to a heap object that its
 * matching free call deletes. Failures are kept per thread for LastErrorText, and identified
 * devices are cached in known_ between scans.
 */
#include "platform/linux/LibusbDeviceAccess.h"

#include <libudev.h>
#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The calling thread's last error: an errno value or a libusb error code.
struct LastError {
  // Says which library's text function understands `code`: strerror_r for errno values,
  // libusb_strerror for libusb's own negative codes.
  enum class Source { kNone, kErrno, kLibusb } source = Source::kNone;
  int code = 0;
};
// One per thread, so the text must be asked for on the thread whose call failed. A successful call
// does not clear it.
thread_local LastError tLastError;

void SetErrno(int code) { tLastError = {LastError::Source::kErrno, code}; }
void SetLibusb(int code) { tLastError = {LastError::Source::kLibusb, code}; }

// Applies to each control transfer by itself, so a silent device delays a single descriptor
// request by about a second at most.
constexpr unsigned kControlTimeoutMs = 1000;
constexpr std::string_view kSysfsDevices = "/sys/bus/usb/devices/";
constexpr std::uint8_t kVendorSpecificClass = 0xFF;

// Descriptor kinds asked of the device (not standard requests of the library).
constexpr std::uint8_t kRequestGetDescriptor = 0x06;
constexpr std::uint8_t kDescriptorTypeString = 0x03;
constexpr std::uint8_t kDescriptorTypeBos = 0x0F;

// Holds plain numbers and no libusb_device pointer, because the device list it was built from is
// freed before the candidates are used. Bus and ports are enough to find the device again.
struct Candidate {
  std::uint8_t bus;
  std::vector<std::uint8_t> ports;
  std::uint8_t configuration;
  std::uint8_t interfaceNumber;
};

struct InterfaceList {
  std::vector<Candidate> candidates;
  std::optional<std::u16string> found;  // the path of the interface taken by EnumFirstInterface
};

// Only remembers the size the caller asked for; no buffer of that size exists. ReadInterfaceDetail
// checks against `bytes` to keep the rules of a real fixed-size record.
struct Detail {
  std::uint32_t bytes;
  std::u16string path;
};

struct OpenDevice {
  libusb_device_handle* handle;
  std::uint8_t interfaceNumber;
};

// Borrows `device` and does not own it: FreeInterface must run before CloseDeviceFile, since
// releasing the interface still uses the device's handle. settingsKnown stays false when the
// active configuration could not be read or lacks the interface.
struct ClaimedInterface {
  OpenDevice* device;
  bool settingsKnown = false;
  std::uint8_t endpointCount = 0;
  std::vector<DeviceAccess::PipeInfo> pipes;
};

// Both sentinels become nullptr, so callers need one check. The type behind any other value is not
// verified: the handle must come from To with the same T.
template <typename T>
T* From(SystemHandle handle) {
  return (handle == kNullHandle || handle == kInvalidHandle) ? nullptr
                                                             : reinterpret_cast<T*>(handle);
}

template <typename T>
SystemHandle To(T* object) {
  return reinterpret_cast<SystemHandle>(object);
}

// The kernel's name of a USB device: "1-2", "3-1.4.2".
std::string PortName(std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
  std::string name = std::to_string(bus) + "-";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) name += '.';
    name += std::to_string(ports[i]);
  }
  return name;
}

// Bus 1, ports {2}, configuration 1 and interface 0 give "/sys/bus/usb/devices/1-2:1.0".
// ParseInterfacePath must keep accepting whatever is built here.
std::string InterfacePath(const Candidate& c) {
  return std::string(kSysfsDevices) + PortName(c.bus, c.ports) + ":" +
         std::to_string(c.configuration) + "." + std::to_string(c.interfaceNumber);
}

std::u16string Widen(std::string_view text) {
  // UTF-8 to UTF-16; texts here are paths and library messages.
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = c;
    std::size_t extra = 0;
    // The lead byte gives the number of following bytes and the top bits of the code point. For E2
    // 82 AC: E2 leaves 2 with two bytes to come, 82 makes it 0x82, and AC makes it 0x20AC.
    if (c >= 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    }
    // i + extra is the index of the sequence's last byte, so equality with size() already means
    // that it is missing.
    if (i + extra >= text.size()) break;  // a cut-off sequence at the end
    for (std::size_t k = 1; k <= extra; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += extra + 1;
    // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, whose upper part
    // 0x3D gives D83D and whose low ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// A device path back to its parts; false for anything that is not "<sysfs>/B-P[.P]*:C.I".
bool ParseInterfacePath(std::u16string_view wide, std::uint8_t& bus,
                        std::vector<std::uint8_t>& ports, std::uint8_t& interfaceNumber) {
  std::string path;
  for (char16_t c : wide) {
    // The path is narrowed one unit at a time, which loses nothing only for ASCII.
    if (c >= 0x80) return false;
    path.push_back(static_cast<char>(c));
  }
  if (path.compare(0, kSysfsDevices.size(), kSysfsDevices) != 0) return false;
  std::string_view rest = std::string_view(path).substr(kSysfsDevices.size());

  // Consumes up to four digits from the front of `rest`, so the value stays at or below 9999 and
  // cannot overflow. A fifth digit is left behind and fails the separator or end check that
  // follows; no digits at all, or a value above the limit, fails here.
  const auto readNumber = [&rest](unsigned limit, unsigned& value) {
    std::size_t n = 0;
    value = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9' && n < 4) {
      value = value * 10 + static_cast<unsigned>(rest[n] - '0');
      ++n;
    }
    rest.remove_prefix(n);
    return n > 0 && value <= limit;
  };
  const auto expect = [&rest](char c) {
    if (rest.empty() || rest.front() != c) return false;
    rest.remove_prefix(1);
    return true;
  };

  unsigned value = 0;
  if (!readNumber(255, value) || !expect('-')) return false;
  bus = static_cast<std::uint8_t>(value);
  ports.clear();
  // Reads one port, then another for each '.'. For "1-2.4:1.0" this collects {2, 4} and stops at
  // the ':'. An eighth port is refused.
  do {
    if (!readNumber(255, value) || ports.size() >= 7) return false;
    ports.push_back(static_cast<std::uint8_t>(value));
  } while (expect('.'));
  // The configuration number must be well formed but is then dropped; `value` is overwritten by
  // the interface number next.
  if (!expect(':') || !readNumber(255, value) || !expect('.')) return false;
  if (!readNumber(255, value) || !rest.empty()) return false;
  interfaceNumber = static_cast<std::uint8_t>(value);
  return true;
}

std::vector<std::uint8_t> PortsOf(libusb_device* device) {
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  // A root hub has no port numbers and gives 0, an error gives a negative count; both come back as
  // an empty list.
  if (n <= 0) return {};
  return std::vector<std::uint8_t>(ports, ports + n);
}

// A vendor request into a buffer of `length`; the bytes received, or nothing.
std::optional<std::vector<std::uint8_t>> ControlIn(libusb_device_handle* h, std::uint8_t type,
                                                   std::uint8_t request, std::uint16_t value,
                                                   std::uint16_t index, std::uint16_t length) {
  std::vector<std::uint8_t> data(length);
  const int r = libusb_control_transfer(h, type, request, value, index, data.data(), length,
                                        kControlTimeoutMs);
  // The last error is left alone: descriptor probing is optional, and a device that refuses a
  // request merely yields no GUIDs.
  if (r < 0) return std::nullopt;
  // A device may send less than was asked for; the shrunken size tells the parsers how much is
  // real.
  data.resize(static_cast<std::size_t>(r));
  return data;
}

// Works in three requests, each sized by the one before: the 5-byte BOS header gives the total
// length, the full BOS gives the vendor code and the set's length, and the vendor request fetches
// the set that holds the GUIDs. A failure at any stage gives an empty list, which lets Identify
// try the older descriptors.
std::vector<InterfaceGuid> GuidsFromMsOs20(libusb_device_handle* h) {
  constexpr std::uint8_t kStandardDeviceIn = 0x80;
  constexpr std::uint8_t kVendorDeviceIn = 0xC0;
  const auto header =
      ControlIn(h, kStandardDeviceIn, kRequestGetDescriptor, kDescriptorTypeBos << 8, 0, 5);
  if (!header) return {};
  const auto total = BosTotalLength(*header);
  if (!total) return {};
  const auto bos =
      ControlIn(h, kStandardDeviceIn, kRequestGetDescriptor, kDescriptorTypeBos << 8, 0, *total);
  if (!bos) return {};
  const auto platform = FindMsOs20Platform(*bos);
  if (!platform) return {};
  const auto set = ControlIn(h, kVendorDeviceIn, platform->vendorCode, 0, kMsOs20DescriptorIndex,
                             platform->descriptorSetLength);
  if (!set) return {};
  return ParseMsOs20DescriptorSet(*set).value_or(std::vector<InterfaceGuid>{});
}

// First reads the device-wide string that carries the vendor code, then asks each vendor-specific
// interface for its extended properties. Without the string no vendor request is sent.
std::vector<InterfaceGuid> GuidsFromMsOs10(libusb_device_handle* h,
                                           const std::vector<std::uint8_t>& vendorInterfaces) {
  constexpr std::uint8_t kStandardDeviceIn = 0x80;
  constexpr std::uint8_t kVendorInterfaceIn = 0xC1;
  const auto string = ControlIn(h, kStandardDeviceIn, kRequestGetDescriptor,
                                (kDescriptorTypeString << 8) | kMsOs10StringIndex, 0, 18);
  if (!string) return {};
  const auto vendorCode = ParseMsOs10String(*string);
  if (!vendorCode) return {};

  std::vector<InterfaceGuid> found;
  for (std::uint8_t iface : vendorInterfaces) {
    // The interface number goes in the high byte and the page in the low one: interface 2 gives
    // 0x0200.
    const std::uint16_t value = static_cast<std::uint16_t>(iface << 8);  // page 0
    const auto header =
        ControlIn(h, kVendorInterfaceIn, *vendorCode, value, kMsOs10ExtendedPropertiesIndex, 10);
    // One interface that does not answer must not hide the GUIDs of the others, so the loop goes
    // on.
    if (!header) continue;
    const auto length = ExtendedPropertiesLength(*header);
    // A control transfer's length field has 16 bits; a longer claim would be cut by the cast
    // below.
    if (!length || *length > 0xFFFF) continue;
    const auto descriptor =
        ControlIn(h, kVendorInterfaceIn, *vendorCode, value, kMsOs10ExtendedPropertiesIndex,
                  static_cast<std::uint16_t>(*length));
    if (!descriptor) continue;
    const auto guids = ParseMsOs10ExtendedProperties(*descriptor);
    if (!guids) continue;
    for (const Guid& g : *guids) found.push_back(InterfaceGuid{iface, g});
  }
  return found;
}

// The present devices, fetched once; the list and its references go back to libusb when it
// goes out of scope. A failed fetch leaves the list empty and the last error set.
class PresentDevices {
 public:
  explicit PresentDevices(libusb_context* context) {
    const ssize_t count = libusb_get_device_list(context, &devices_);
    if (count < 0) {
      SetLibusb(static_cast<int>(count));
      devices_ = nullptr;
    } else {
      count_ = count;
    }
  }
  ~PresentDevices() {
    // The 1 also drops the list's reference on each device. A device that has been opened survives
    // this, because its libusb handle holds a reference of its own.
    if (devices_ != nullptr) libusb_free_device_list(devices_, 1);
  }
  PresentDevices(const PresentDevices&) = delete;
  PresentDevices& operator=(const PresentDevices&) = delete;

  // Tells a failed fetch from an empty one: libusb gives a non-null array even when it lists no
  // devices.
  bool Fetched() const { return devices_ != nullptr; }
  libusb_device* const* begin() const { return devices_; }
  libusb_device* const* end() const { return devices_ + count_; }

 private:
  libusb_device** devices_ = nullptr;
  ssize_t count_ = 0;
};

}  // namespace

LibusbDeviceAccess::~LibusbDeviceAccess() {
  // The context goes last and ends libusb for this object, so device files and interfaces must
  // have been closed before.
  if (udev_ != nullptr) udev_unref(udev_);
  if (context_ != nullptr) libusb_exit(context_);
}

// Creates the context at the first call that needs it. A failure leaves context_ null, so the next
// call tries again.
bool LibusbDeviceAccess::EnsureContext() {
  if (context_ != nullptr) return true;
  const int r = libusb_init(&context_);
  if (r != 0) {
    context_ = nullptr;
    SetLibusb(r);
    return false;
  }
  udev_ = udev_new();  // without it the udev property is simply not consulted
  return true;
}

// `named` separates a valid property from a missing or malformed one. Only a valid one ends the
// identification in Identify; otherwise the device's own descriptors are still consulted.
std::vector<InterfaceGuid> LibusbDeviceAccess::GuidsFromUdev(const std::string& name, bool& named) {
  named = false;
  if (udev_ == nullptr) return {};
  struct udev_device* device = udev_device_new_from_subsystem_sysname(udev_, "usb", name.c_str());
  if (device == nullptr) return {};
  std::vector<InterfaceGuid> found;
  // The string belongs to the udev device, so it must be parsed before the unref below.
  if (const char* value = udev_device_get_property_value(device, kUdevGuidProperty)) {
    if (const auto guids = ParseGuidList(value)) {
      named = true;
      // The property lists GUIDs without interface numbers, so each one is filed under interface
      // 0.
      for (const Guid& g : *guids) found.push_back(InterfaceGuid{0, g});
    } else {
      std::fprintf(stderr, "USB device %s: ignoring %s, which is not a list of GUIDs\n",
                   name.c_str(), kUdevGuidProperty);
    }
  }
  udev_device_unref(device);
  return found;
}

// Goes from cheap to costly: cached descriptors, then the udev property, and only then opening the
// device to ask it. The result may have no GUIDs; it is cached all the same.
LibusbDeviceAccess::KnownDevice LibusbDeviceAccess::Identify(libusb_device* device) {
  KnownDevice known;
  known.ports = PortsOf(device);
  const std::string name = PortName(libusb_get_bus_number(device), known.ports);

  // Everything below up to the open comes from descriptors the system has cached: no I/O.
  libusb_device_descriptor descriptor{};
  libusb_get_device_descriptor(device, &descriptor);
  std::vector<std::uint8_t> vendorInterfaces;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) == 0) {
    known.configuration = config->bConfigurationValue;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& iface = config->interface[i];
      for (int a = 0; a < iface.num_altsetting; ++a) {
        if (iface.altsetting[a].bInterfaceClass == kVendorSpecificClass) {
          vendorInterfaces.push_back(iface.altsetting[a].bInterfaceNumber);
          // One matching alternate setting is enough; going on could list the same interface
          // twice.
          break;
        }
      }
    }
    libusb_free_config_descriptor(config);
  }

  bool named = false;
  known.guids = GuidsFromUdev(name, named);
  // A valid property wins over the descriptors and spares the open, which may need permissions.
  if (named) return known;

  // The BOS descriptor came with USB 2.01. A device reporting 0x0200 without a vendor-specific
  // interface has nothing to ask for and is never opened.
  const bool bosPossible = descriptor.bcdUSB >= 0x0201;
  if (!bosPossible && vendorInterfaces.empty()) return known;

  libusb_device_handle* handle = nullptr;
  // Counted before the open, so refused attempts count too.
  ++descriptorProbes_;
  const int r = libusb_open(device, &handle);
  if (r != 0) {
    // Speaks up only for devices with a vendor-specific interface; others that refuse the open are
    // passed over silently. As the result is cached, the line is not repeated at every scan while
    // the device stays attached.
    if (r == LIBUSB_ERROR_ACCESS && !vendorInterfaces.empty()) {
      std::fprintf(stderr,
                   "permission denied opening USB device %s (%04x:%04x) to read its "
                   "descriptors: see the udev rule in docs/usb-permissions.md\n",
                   name.c_str(), descriptor.idVendor, descriptor.idProduct);
    }
    return known;
  }
  if (bosPossible) known.guids = GuidsFromMsOs20(handle);
  if (known.guids.empty() && !vendorInterfaces.empty()) {
    known.guids = GuidsFromMsOs10(handle, vendorInterfaces);
  }
  libusb_close(handle);
  return known;
}

// Identifies only devices not yet in known_, so repeated scans cause no new device traffic. No
// match is not a failure here: the list comes back empty and EnumFirstInterface reports ENODEV.
SystemHandle LibusbDeviceAccess::GetPresentInterfaces(const Guid& guid) {
  if (!EnsureContext()) return kInvalidHandle;
  const PresentDevices devices(context_);
  if (!devices.Fetched()) return kInvalidHandle;

  auto* list = new InterfaceList;
  std::map<std::uint16_t, KnownDevice> present;
  for (libusb_device* device : devices) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
    if (descriptor.bDeviceClass == LIBUSB_CLASS_HUB) continue;
    const std::uint8_t bus = libusb_get_bus_number(device);
    // Bus in the high byte, address in the low one: bus 1, address 5 gives 0x0105.
    const auto key = static_cast<std::uint16_t>(bus << 8 | libusb_get_device_address(device));

    auto it = known_.find(key);
    // An address can be given out again after an unplug. Comparing the ports catches a different
    // device that got the same address on another port.
    if (it == known_.end() || it->second.ports != PortsOf(device)) {
      it = known_.insert_or_assign(key, Identify(device)).first;
    }
    const KnownDevice& known = it->second;
    // Copies the entry into the new map; `known` still refers to known_, which must stay untouched
    // until the loop ends.
    present.insert(*it);
    for (const InterfaceGuid& named : known.guids) {
      if (named.guid == guid) {
        list->candidates.push_back(
            Candidate{bus, known.ports, known.configuration, named.interfaceNumber});
      }
    }
  }
  known_ = std::move(present);  // forget devices that went away

  // EnumFirstInterface takes the front, so the order decides which of several boxes is used.
  // Sorting makes that depend on where they are plugged in and not on libusb's listing order;
  // ports compare element by element, so {1, 4} comes before {2}.
  std::sort(list->candidates.begin(), list->candidates.end(),
            [](const Candidate& a, const Candidate& b) {
              if (a.bus != b.bus) return a.bus < b.bus;
              if (a.ports != b.ports) return a.ports < b.ports;
              return a.interfaceNumber < b.interfaceNumber;
            });
  return To(list);
}

// The GUID is not needed: the list holds matches only. The path is stored in the list because both
// detail calls read it from there and fail with EINVAL without it.
bool LibusbDeviceAccess::EnumFirstInterface(SystemHandle handle, const Guid&) {
  auto* list = From<InterfaceList>(handle);
  if (list == nullptr) {
    SetErrno(EINVAL);
    return false;
  }
  if (list->candidates.empty()) {
    SetErrno(ENODEV);
    return false;
  }
  list->found = Widen(InterfacePath(list->candidates.front()));
  return true;
}

std::uint32_t LibusbDeviceAccess::QueryInterfaceDetailSize(SystemHandle handle) {
  auto* list = From<InterfaceList>(handle);
  if (list == nullptr || !list->found) {
    SetErrno(EINVAL);
    return 0;
  }
  // Like the system's detail record: a size field, then the terminated UTF-16 path.
  return static_cast<std::uint32_t>(sizeof(std::uint32_t) +
                                    (list->found->size() + 1) * sizeof(char16_t));
}

SystemHandle LibusbDeviceAccess::AllocateDetail(std::uint32_t bytes) {
  return To(new Detail{bytes, {}});
}

bool LibusbDeviceAccess::ReadInterfaceDetail(SystemHandle listHandle, SystemHandle detailHandle,
                                             std::uint32_t bytes) {
  auto* list = From<InterfaceList>(listHandle);
  auto* detail = From<Detail>(detailHandle);
  if (list == nullptr || detail == nullptr || !list->found) {
    SetErrno(EINVAL);
    return false;
  }
  const std::size_t needed = sizeof(std::uint32_t) + (list->found->size() + 1) * sizeof(char16_t);
  // `bytes` may neither exceed what was allocated nor fall short of the path: with 62 needed, 61
  // is refused.
  if (bytes > detail->bytes || bytes < needed) {
    SetErrno(ENOBUFS);
    return false;
  }
  detail->path = *list->found;
  return true;
}

// The view points into the record's own string, which is terminated, so its data can go straight
// to OpenDeviceFile.
std::u16string_view LibusbDeviceAccess::DetailDevicePath(SystemHandle handle) {
  auto* detail = From<Detail>(handle);
  return detail == nullptr ? std::u16string_view{} : std::u16string_view(detail->path);
}

void LibusbDeviceAccess::FreeDetail(SystemHandle handle) { delete From<Detail>(handle); }

void LibusbDeviceAccess::DestroyInterfaceList(SystemHandle handle) {
  delete From<InterfaceList>(handle);
}

SystemHandle LibusbDeviceAccess::OpenDeviceFile(const char16_t* path) {
  std::uint8_t bus = 0;
  std::uint8_t interfaceNumber = 0;
  std::vector<std::uint8_t> ports;
  // A null or malformed path is reported like a missing file, before libusb is touched.
  if (path == nullptr ||
      !ParseInterfacePath(std::u16string_view(path), bus, ports, interfaceNumber)) {
    SetErrno(ENOENT);
    return kInvalidHandle;
  }
  if (!EnsureContext()) return kInvalidHandle;

  const PresentDevices devices(context_);
  if (!devices.Fetched()) return kInvalidHandle;
  libusb_device* device = nullptr;
  for (libusb_device* candidate : devices) {
    // Matched by physical position. If the box was unplugged since the list was made, no device
    // matches and ENODEV results.
    if (libusb_get_bus_number(candidate) == bus && PortsOf(candidate) == ports) {
      device = candidate;
      break;
    }
  }
  SystemHandle result = kInvalidHandle;
  if (device == nullptr) {
    SetErrno(ENODEV);
  } else {
    libusb_device_handle* handle = nullptr;
    const int r = libusb_open(device, &handle);
    if (r == 0) {
      result = To(new OpenDevice{handle, interfaceNumber});
    } else {
      SetLibusb(r);
      if (r == LIBUSB_ERROR_ACCESS) {
        std::fprintf(stderr,
                     "permission denied opening USB device %s: see the udev rule in "
                     "docs/usb-permissions.md\n",
                     PortName(bus, ports).c_str());
      }
    }
  }
  return result;
}

void LibusbDeviceAccess::CloseDeviceFile(SystemHandle handle) {
  if (auto* device = From<OpenDevice>(handle)) {
    libusb_close(device->handle);
    delete device;
  }
}

SystemHandle LibusbDeviceAccess::InitializeInterface(SystemHandle handle) {
  auto* device = From<OpenDevice>(handle);
  if (device == nullptr) {
    SetErrno(EBADF);
    return kNullHandle;
  }
  // Not every system supports detaching; claiming then fails if a driver holds the interface.
  libusb_set_auto_detach_kernel_driver(device->handle, 1);
  // The claim decides success. Missing descriptor data below still returns a handle, and the
  // endpoint queries then fail instead.
  const int r = libusb_claim_interface(device->handle, device->interfaceNumber);
  if (r != 0) {
    SetLibusb(r);
    return kNullHandle;
  }

  auto* claimed = new ClaimedInterface{device, false, 0, {}};
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(libusb_get_device(device->handle), &config) == 0) {
    for (int i = 0; i < config->bNumInterfaces && !claimed->settingsKnown; ++i) {
      const libusb_interface& iface = config->interface[i];
      for (int a = 0; a < iface.num_altsetting; ++a) {
        const libusb_interface_descriptor& setting = iface.altsetting[a];
        // Only alternate setting 0 counts, which is the one active after a claim unless another is
        // selected.
        if (setting.bInterfaceNumber != device->interfaceNumber || setting.bAlternateSetting != 0) {
          continue;
        }
        claimed->settingsKnown = true;
        claimed->endpointCount = setting.bNumEndpoints;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = setting.endpoint[e];
          // The low two bits of bmAttributes are the transfer type, 3 being interrupt. In
          // wMaxPacketSize only bits 0 to 10 are the size; the bits above count extra
          // transactions, so 0x1400 gives 1024.
          claimed->pipes.push_back(PipeInfo{static_cast<std::uint8_t>(ep.bmAttributes & 0x03),
                                            ep.bEndpointAddress,
                                            static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x7FF)});
        }
        break;
      }
    }
    libusb_free_config_descriptor(config);
  }
  return To(claimed);
}

void LibusbDeviceAccess::FreeInterface(SystemHandle handle) {
  if (auto* claimed = From<ClaimedInterface>(handle)) {
    // Releasing also hands the interface back to a kernel driver that libusb detached for the
    // claim.
    libusb_release_interface(claimed->device->handle, claimed->device->interfaceNumber);
    delete claimed;
  }
}

bool LibusbDeviceAccess::QueryDeviceSpeed(SystemHandle handle, std::uint8_t& speed) {
  auto* claimed = From<ClaimedInterface>(handle);
  if (claimed == nullptr) {
    SetErrno(EBADF);
    return false;
  }
  // The values WinUSB reports: 1 for low and full speed, 3 for high speed and above.
  switch (libusb_get_device_speed(libusb_get_device(claimed->device->handle))) {
    case LIBUSB_SPEED_LOW:
    case LIBUSB_SPEED_FULL:
      speed = 1;
      return true;
    case LIBUSB_SPEED_HIGH:
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS:
      speed = 3;
      return true;
    // An unknown speed leaves `speed` untouched and counts as a failure.
    default:
      SetLibusb(LIBUSB_ERROR_NOT_SUPPORTED);
      return false;
  }
}

bool LibusbDeviceAccess::QueryEndpointCount(SystemHandle handle, std::uint8_t& endpointCount) {
  auto* claimed = From<ClaimedInterface>(handle);
  // A claimed interface without known settings fails here, so a count of 0 on success really means
  // no endpoints.
  if (claimed == nullptr || !claimed->settingsKnown) {
    SetLibusb(LIBUSB_ERROR_NOT_FOUND);
    return false;
  }
  endpointCount = claimed->endpointCount;
  return true;
}

bool LibusbDeviceAccess::QueryPipe(SystemHandle handle, std::uint8_t pipeIndex, PipeInfo& pipe) {
  auto* claimed = From<ClaimedInterface>(handle);
  if (claimed == nullptr || pipeIndex >= claimed->pipes.size()) {
    SetLibusb(LIBUSB_ERROR_NOT_FOUND);
    return false;
  }
  pipe = claimed->pipes[pipeIndex];
  return true;
}

// Asks for at most 65535 bytes whatever `length` is, which keeps the conversion to int positive.
// kPending is never returned, because the transfer is synchronous.
DeviceAccess::ReadStatus LibusbDeviceAccess::ReadPipe(SystemHandle handle, std::uint8_t pipeId,
                                                      std::uint8_t* buffer, std::uint32_t length,
                                                      std::uint32_t& transferred) {
  transferred = 0;
  auto* claimed = From<ClaimedInterface>(handle);
  // Only an IN endpoint is ever read: an OUT id would make the library send the buffer.
  if (claimed == nullptr || (pipeId & 0x80) == 0) {
    SetLibusb(LIBUSB_ERROR_INVALID_PARAM);
    return ReadStatus::kFailed;
  }
  int received = 0;
  // Time-out 0: wait for as long as the device sends nothing.
  const int r = libusb_interrupt_transfer(claimed->device->handle, pipeId, buffer,
                                          static_cast<int>(std::min<std::uint32_t>(length, 0xFFFF)),
                                          &received, 0);
  // Set before the result is checked, since a failed transfer can still have delivered bytes.
  if (received > 0) transferred = std::min(static_cast<std::uint32_t>(received), length);
  if (r == 0) return ReadStatus::kOk;
  SetLibusb(r);
  return ReadStatus::kFailed;
}

// Gives nothing until a call on this thread has failed; after that it keeps describing the latest
// failure, so it is meaningful only right after a failing call.
std::optional<std::u16string> LibusbDeviceAccess::LastErrorText() {
  switch (tLastError.source) {
    case LastError::Source::kErrno: {
      char text[256];
      // The GNU strerror_r may return a static text instead of filling the buffer.
      const char* message = strerror_r(tLastError.code, text, sizeof text);
      return Widen(message);
    }
    case LastError::Source::kLibusb:
      return Widen(libusb_strerror(tLastError.code));
    case LastError::Source::kNone:
      break;
  }
  return std::nullopt;
}
