/*
 * Finds out which interface GUIDs the attached USB devices name, and remembers the answers between
 * refreshes. Refresh compares the devices it is given with a map keyed by bus and address, and
 * calls Ask for new entries and for those that Due lets through. Ask tries the udev property, then
 * may open the device and send control requests, and stores an outcome, a failure count and a
 * retry time. Due reads these to decide on the next attempt, and the problem and note queries read
 * the same map. ListAttachedUsbDevices does a single refresh on a libusb context of its own.
 */
#include "platform/linux/usb/UsbIdentification.h"

#include <libudev.h>
#include <libusb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "device/DeviceArrival.h"
#include "platform/linux/system/LinuxSystem.h"
#include "platform/linux/system/TextConvert.h"

namespace {

// The limit holds for one request. Ask sends nothing more after a time-out, so a silent device
// costs about one such wait per attempt.
constexpr unsigned kControlTimeoutMs = 1000;

constexpr std::uint8_t kRequestGetDescriptor = 0x06;
constexpr std::uint8_t kDescriptorTypeString = 0x03;
constexpr std::uint8_t kDescriptorTypeBos = 0x0F;
// Request type bytes: 0x80 is device to host, 0x40 marks a vendor request, and the low bits give
// the recipient (0 device, 1 interface).
constexpr std::uint8_t kStandardDeviceIn = 0x80;
constexpr std::uint8_t kVendorDeviceIn = 0xC0;
constexpr std::uint8_t kVendorInterfaceIn = 0xC1;

// Bus 3, address 5 gives 0x0305. ListAttachedUsbDevices gets the bus back by shifting right by 8,
// so the two must change together.
std::uint16_t KeyOf(libusb_device* device) {
  return static_cast<std::uint16_t>(libusb_get_bus_number(device) << 8 |
                                    libusb_get_device_address(device));
}

// The change time of the device's node, or 0 when it cannot be read. No allocation.
std::int64_t NodeChangeTime(libusb_device* device) {
  char node[32];
  // The numbers are padded to three digits, as in /dev/bus/usb/003/005. Both are 8-bit values, so
  // the path fits the buffer.
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                libusb_get_device_address(device));
  struct stat status {};
  if (stat(node, &status) != 0) return 0;
  // The change time also moves when only the mode, owner or ACL changes, which the modification
  // time does not. Nanoseconds tell apart two changes within one second.
  return static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
}

// One control-IN request into `data` (resized to what came back); a libusb error code or 0.
int ControlIn(libusb_device_handle* h, std::uint8_t type, std::uint8_t request, std::uint16_t value,
              std::uint16_t index, std::uint16_t length, std::vector<std::uint8_t>& data) {
  data.resize(length);
  const int r = libusb_control_transfer(h, type, request, value, index, data.data(), length,
                                        kControlTimeoutMs);
  // An error empties the buffer, so no caller can parse the zeros that resize put there. A short
  // answer is a success, and it is left to the parsers to judge its length.
  if (r < 0) {
    data.clear();
    return r;
  }
  data.resize(static_cast<std::size_t>(r));
  return 0;
}

// Asks for the MS OS 2.0 descriptor set. A libusb error code, or 0 when the device answered
// (with or without a set that names GUIDs).
int GuidsFromMsOs20(libusb_device_handle* h, std::vector<InterfaceGuid>& guids) {
  std::vector<std::uint8_t> data;
  // Two steps: the first 5 bytes hold the total length, with which the whole BOS is then
  // requested. The descriptor type goes in the high byte of the value, here 0x0F00.
  if (int r = ControlIn(h, kStandardDeviceIn, kRequestGetDescriptor, kDescriptorTypeBos << 8, 0, 5,
                        data)) {
    return r;
  }
  const auto total = BosTotalLength(data);
  // An answer that is not a BOS header is still an answer: 0 with no GUIDs, so Ask can go on to
  // the 1.0 requests.
  if (!total) return 0;
  if (int r = ControlIn(h, kStandardDeviceIn, kRequestGetDescriptor, kDescriptorTypeBos << 8, 0,
                        *total, data)) {
    return r;
  }
  const auto platform = FindMsOs20Platform(data);
  if (!platform) return 0;
  if (int r = ControlIn(h, kVendorDeviceIn, platform->vendorCode, 0, kMsOs20DescriptorIndex,
                        platform->descriptorSetLength, data)) {
    return r;
  }
  // A malformed set is treated like one without GUIDs; asking again is for transfer errors only.
  guids = ParseMsOs20DescriptorSet(data).value_or(std::vector<InterfaceGuid>{});
  return 0;
}

// Asks for the MS OS 1.0 extended properties of each vendor-specific interface. A libusb
// error code of the first request that failed, or 0.
int GuidsFromMsOs10(libusb_device_handle* h, const libusb_config_descriptor* config,
                    std::vector<InterfaceGuid>& guids) {
  std::vector<std::uint8_t> data;
  // The value is 0x03EE, string type and index. The 18 bytes are a 2-byte header, "MSFT100" in
  // UTF-16 (14 bytes), the vendor code and one more byte.
  if (int r = ControlIn(h, kStandardDeviceIn, kRequestGetDescriptor,
                        (kDescriptorTypeString << 8) | kMsOs10StringIndex, 0, 18, data)) {
    return r;
  }
  const auto vendorCode = ParseMsOs10String(data);
  if (!vendorCode) return 0;

  // Without an active configuration there are no interfaces to ask about, and the result is 0.
  for (int i = 0; config != nullptr && i < config->bNumInterfaces; ++i) {
    const libusb_interface& entry = config->interface[i];
    if (entry.num_altsetting < 1 ||
        entry.altsetting[0].bInterfaceClass != kUsbVendorSpecificClass) {
      continue;
    }
    const std::uint8_t iface = entry.altsetting[0].bInterfaceNumber;
    // Interface 2 gives 0x0200.
    const auto value = static_cast<std::uint16_t>(iface << 8);  // page 0
    // The 10-byte header comes first because it holds the length for the full request below.
    if (int r = ControlIn(h, kVendorInterfaceIn, *vendorCode, value, kMsOs10ExtendedPropertiesIndex,
                          10, data)) {
      return r;
    }
    const auto length = ExtendedPropertiesLength(data);
    // The length field of a control request has 16 bits. A larger claim skips this interface
    // instead of being cut down by the cast.
    if (!length || *length > 0xFFFF) continue;
    if (int r = ControlIn(h, kVendorInterfaceIn, *vendorCode, value, kMsOs10ExtendedPropertiesIndex,
                          static_cast<std::uint16_t>(*length), data)) {
      return r;
    }
    if (const auto named = ParseMsOs10ExtendedProperties(data)) {
      for (const Guid& g : *named) guids.push_back(InterfaceGuid{iface, g});
    }
  }
  return 0;
}

}  // namespace

// ---- Naming -----------------------------------------------------------------------------------

PortPath PortPathOf(libusb_device* device) {
  // The library fills the array from its end and then moves the numbers to its front, so only
  // the first `depth` entries mean anything; the rest are cleared.
  std::uint8_t numbers[7] = {};
  const int n = libusb_get_port_numbers(device, numbers, 7);
  PortPath path;
  // An error code from libusb is negative and becomes depth 0, an empty path, so copy_n copies
  // nothing.
  path.depth = n > 0 ? static_cast<std::uint8_t>(n) : 0;
  std::copy_n(numbers, path.depth, path.numbers.begin());
  return path;
}

// GuidsFromUdev looks the device up in udev by this text, so it must match the kernel's spelling
// exactly.
std::string PortName(std::uint8_t bus, const PortPath& ports) {
  std::string name = std::to_string(bus) + "-";
  for (std::size_t i = 0; i < ports.depth; ++i) {
    if (i > 0) name += '.';
    name += std::to_string(ports.numbers[i]);
  }
  return name;
}

// ---- Retry rules ------------------------------------------------------------------------------

AskOutcome OutcomeOfLibusbError(int code) {
  switch (code) {
    case LIBUSB_SUCCESS:
      return AskOutcome::kAnswered;
    case LIBUSB_ERROR_PIPE:
      return AskOutcome::kStalled;
    case LIBUSB_ERROR_ACCESS:
      return AskOutcome::kNoPermission;
    case LIBUSB_ERROR_BUSY:
      return AskOutcome::kBusy;
    case LIBUSB_ERROR_NO_MEM:
      return AskOutcome::kNoMemory;
    case LIBUSB_ERROR_NO_DEVICE:
    // Both end as kGone, which IsDefinite accepts: the entry is not asked again and disappears
    // once the device is no longer listed.
    case LIBUSB_ERROR_NOT_FOUND:
      return AskOutcome::kGone;
    // Codes without a case of their own count as passing failures, so the device is retried, not
    // given up.
    default:  // time-out, I/O error, overflow, interrupted, other
      return AskOutcome::kTimedOut;
  }
}

bool IsDefinite(AskOutcome outcome, unsigned consecutiveFailures) {
  switch (outcome) {
    case AskOutcome::kAnswered:
    case AskOutcome::kGone:
      return true;
    case AskOutcome::kStalled:
      // With the limit at 4, the first three stalls in a row are retried and the fourth is final.
      return consecutiveFailures >= kStallsBeforeDefinite;
    default:
      return false;
  }
}

std::chrono::milliseconds RetryDelay(unsigned consecutiveFailures) {
  // Without this guard, 0 - 1 would wrap around and the longest delay would be returned.
  if (consecutiveFailures == 0) return std::chrono::milliseconds{0};
  // Failure 1 gives 1 s, failure 4 gives 8 s, failure 7 gives 64 s, and failure 8 would give 128 s
  // but is held at 64 s. The bound of 16 keeps the shift valid for any count.
  const unsigned shift = std::min(consecutiveFailures - 1, 16u);
  return std::min(std::chrono::milliseconds{1000LL << shift}, kLongestRetryDelay);
}

DeviceProblem ProblemOfOutcomes(std::span<const AskOutcome> outcomes) {
  // Ordered by what the user can do: permissions they can grant, a program they can close,
  // a device that may still wake up.
  DeviceProblem problem = DeviceProblem::kNotFound;
  const auto rank = [](DeviceProblem p) {
    switch (p) {
      case DeviceProblem::kNoPermission:
        return 4;
      case DeviceProblem::kBusy:
        return 3;
      case DeviceProblem::kUnanswered:
        return 2;
      case DeviceProblem::kOther:
        return 1;
      default:
        return 0;
    }
  };
  // The highest rank wins, whatever the order: kStalled, kBusy, kNoMemory rank 2, 3, 1 and give
  // kBusy. An empty span leaves kNotFound.
  for (AskOutcome outcome : outcomes) {
    DeviceProblem p = DeviceProblem::kNotFound;
    switch (outcome) {
      case AskOutcome::kNoPermission:
        p = DeviceProblem::kNoPermission;
        break;
      case AskOutcome::kBusy:
        p = DeviceProblem::kBusy;
        break;
      case AskOutcome::kTimedOut:
      case AskOutcome::kStalled:
        p = DeviceProblem::kUnanswered;
        break;
      case AskOutcome::kNoMemory:
        p = DeviceProblem::kOther;
        break;
      case AskOutcome::kAnswered:
      case AskOutcome::kGone:
        break;
    }
    if (rank(p) > rank(problem)) problem = p;
  }
  return problem;
}

// ---- UsbIdentifier ----------------------------------------------------------------------------

UsbIdentifier::UsbIdentifier(libusb_context* context, Clock clock, DebugOutput* log)
    : m_context(context), m_clock(std::move(clock)), m_log(log), m_udev(udev_new()) {}

UsbIdentifier::~UsbIdentifier() {
  if (m_udev != nullptr) udev_unref(m_udev);
}

bool UsbIdentifier::GuidsFromUdev(const std::string& name, UsbIdentity& known) {
  if (m_udev == nullptr) return false;
  struct udev_device* device = udev_device_new_from_subsystem_sysname(m_udev, "usb", name.c_str());
  if (device == nullptr) return false;
  bool named = false;
  if (const char* value = udev_device_get_property_value(device, kUdevGuidProperty)) {
    if (const auto guids = ParseGuidList(value)) {
      named = true;
      // The property holds no interface numbers, so its GUIDs are recorded for interface 0.
      for (const Guid& g : *guids) known.guids.push_back(InterfaceGuid{0, g});
    } else {
      const std::string line = "USB device " + name + ": ignoring " + kUdevGuidProperty +
                               ", which is not a list of GUIDs";
      if (m_log != nullptr) {
        m_log->WriteLine(LogPriority::kWarning, Utf8ToUtf16(line));
      } else {
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
  }
  // The property text belongs to the device object, so it must not be used after this.
  udev_device_unref(device);
  return named;
}

// Fills in one cache entry afresh. known.ports must already be set, because the device's name is
// built from it; outcome and failures must still hold the previous attempt's values, because the
// streak is counted from them.
void UsbIdentifier::Ask(libusb_device* device, UsbIdentity& known) {
  const std::string name = PortName(libusb_get_bus_number(device), known.ports);
  // The readers below append, so GUIDs of an earlier attempt would otherwise appear twice.
  known.guids.clear();

  // Everything up to the open comes from descriptors the system has cached: no I/O.
  libusb_device_descriptor descriptor{};
  libusb_get_device_descriptor(device, &descriptor);
  known.vendorId = descriptor.idVendor;
  known.productId = descriptor.idProduct;
  libusb_config_descriptor* config = nullptr;
  // A device that is not configured has no active descriptor. That is no failure: the code below
  // copes with a null config.
  if (libusb_get_active_config_descriptor(device, &config) != 0) config = nullptr;
  known.vendorInterface = false;
  if (config != nullptr) {
    known.configuration = config->bConfigurationValue;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& entry = config->interface[i];
      if (entry.num_altsetting > 0 &&
          entry.altsetting[0].bInterfaceClass == kUsbVendorSpecificClass) {
        known.vendorInterface = true;
      }
    }
  }

  AskOutcome outcome = AskOutcome::kAnswered;
  ArrivedDevice facts;
  SetDescriptorFacts(facts, descriptor.bcdUSB, descriptor.bDeviceClass, known.vendorInterface);
  const bool bosPossible = facts.bosPossible;
  // The property is consulted first, so a device named by a rule is never opened. If the device
  // cannot name a GUID itself, the outcome stays kAnswered, which is final.
  if (!GuidsFromUdev(name, known) && MayNameClassItself(facts)) {
    libusb_device_handle* handle = nullptr;
    ++m_probes;
    // Taken before the open, so that permissions given just after a refusal still count as
    // a change.
    const std::int64_t nodeChange = NodeChangeTime(device);
    const int r = libusb_open(device, &handle);
    if (r != 0) {
      outcome = OutcomeOfLibusbError(r);
      if (outcome == AskOutcome::kNoPermission) {
        known.refusedNodeChange = nodeChange;
        char line[512];
        std::snprintf(line, sizeof line,
                      "permission denied opening USB device %s (%04x:%04x) to read its "
                      "descriptors: see the udev rule in %s",
                      name.c_str(), descriptor.idVendor, descriptor.idProduct,
                      PermissionsGuidePath());
        known.permissionNote = line;
      }
    } else {
      int failed = 0;
      if (bosPossible) failed = GuidsFromMsOs20(handle, known.guids);
      // A device that did not answer is not asked more this time.
      if (known.guids.empty() && known.vendorInterface && failed != LIBUSB_ERROR_TIMEOUT) {
        // A stall of the BOS request does not matter when the device answers here.
        const int r10 = GuidsFromMsOs10(handle, config, known.guids);
        // An error of the 1.0 requests takes precedence. If they succeed, a BOS stall is forgotten
        // but other BOS errors stay: PIPE then 0 gives kAnswered, while IO then 0 gives kTimedOut
        // and a retry.
        failed = r10 != 0 ? r10 : (failed == LIBUSB_ERROR_PIPE ? 0 : failed);
      }
      libusb_close(handle);
      // Once a GUID has been found, the device counts as answered, whatever a later request
      // returned.
      if (known.guids.empty()) outcome = OutcomeOfLibusbError(failed);
    }
  }
  // Freed only here, because GuidsFromMsOs10 still walks the configuration's interfaces.
  if (config != nullptr) libusb_free_config_descriptor(config);

  // The count covers equal outcomes only. Three time-outs followed by a stall give a count of 1,
  // not 4, so that stall is not taken as definite.
  if (outcome == AskOutcome::kAnswered || outcome != known.outcome) known.failures = 0;
  known.outcome = outcome;
  if (outcome != AskOutcome::kAnswered) {
    ++known.failures;
    // The clock is read after the requests, so the time spent waiting for them does not shorten
    // the delay.
    known.retryAt = m_clock() + RetryDelay(known.failures);
  }
}

// Sends nothing to the device. A refused open is judged by the node's change time alone and
// ignores retryAt; the other passing failures wait for retryAt.
bool UsbIdentifier::Due(const UsbIdentity& known, libusb_device* device) const {
  if (IsDefinite(known.outcome, known.failures)) return false;
  if (known.outcome == AskOutcome::kNoPermission) {
    // Refused by the node's mode or ACL: nothing will change until they do.
    return NodeChangeTime(device) != known.refusedNodeChange;
  }
  return m_clock() >= known.retryAt;
}

void UsbIdentifier::Refresh(std::span<libusb_device* const> devices) {
  ++m_generation;
  for (libusb_device* device : devices) {
    libusb_device_descriptor descriptor{};
    // Devices skipped here or as hubs do not get the current generation, so an old entry under the
    // same key is removed at the end.
    if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
    if (descriptor.bDeviceClass == kUsbHubClass) continue;
    const std::uint16_t key = KeyOf(device);
    const PortPath ports = PortPathOf(device);

    auto it = m_known.find(key);
    // The whole entry is replaced when the ports differ, so GUIDs, failure count and retry time do
    // not pass from one device to the next.
    if (it == m_known.end() || it->second.ports != ports) {
      // New, or a different device at a reused address.
      it = m_known.insert_or_assign(key, UsbIdentity{}).first;
      // Must come before Ask, which needs the ports for the device's name.
      it->second.ports = ports;
      Ask(device, it->second);
    } else if (Due(it->second, device)) {
      Ask(device, it->second);
    }
    it->second.generation = m_generation;
  }
  // Whatever this refresh did not stamp is no longer attached.
  std::erase_if(m_known,
                [this](const auto& entry) { return entry.second.generation != m_generation; });
}

std::string UsbIdentifier::NoteWhenNotFound() const {
  // The loop below uses the same filter as ProblemWhenNotFound, so the note belongs to the problem
  // reported. With several refused devices, the one with the lowest bus and address is described.
  if (ProblemWhenNotFound() != DeviceProblem::kNoPermission) return {};
  for (const auto& [key, known] : m_known) {
    if (!known.vendorInterface || IsDefinite(known.outcome, known.failures)) continue;
    if (known.outcome == AskOutcome::kNoPermission) return known.permissionNote;
  }
  return {};
}

DeviceProblem UsbIdentifier::ProblemWhenNotFound() const {
  // Only devices that may be a switch box count: a WinUSB device has a vendor-specific
  // interface. Devices of other kinds are often closed to users, and rightly so.
  AskOutcome outcomes[16];
  std::size_t n = 0;
  for (const auto& [key, known] : m_known) {
    // Devices with a definite outcome have nothing left to report: one that stalled four times in
    // a row no longer counts as unanswered.
    if (!known.vendorInterface || IsDefinite(known.outcome, known.failures)) continue;
    outcomes[n++] = known.outcome;
    // Stops before the fixed array overflows; devices after the sixteenth passing failure are not
    // considered.
    if (n == std::size(outcomes)) break;
  }
  return ProblemOfOutcomes(std::span<const AskOutcome>(outcomes, n));
}

// ---- Listing ------------------------------------------------------------------------------------

std::vector<AttachedUsbDevice> ListAttachedUsbDevices(std::string* error) {
  libusb_context* context = nullptr;
  if (const int r = libusb_init(&context); r != 0) {
    if (error != nullptr) *error = libusb_strerror(r);
    return {};
  }
  std::vector<AttachedUsbDevice> attached;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) {
    if (error != nullptr) *error = libusb_strerror(static_cast<int>(count));
  } else {
    {
      // Without a log, the line about an unusable udev property goes to stderr. The inner block
      // ends the identifier before the device list and the context are released.
      UsbIdentifier identifier(context, [] { return std::chrono::steady_clock::now(); });
      identifier.Refresh(std::span<libusb_device* const>(list, static_cast<std::size_t>(count)));
      // The map is in address order, which says nothing about ports, hence the separate sort key.
      // On one bus, port path 1 comes before 1.4, and 1.4 before 2.
      std::vector<std::pair<std::pair<std::uint8_t, PortPath>, AttachedUsbDevice>> sorted;
      for (const auto& [key, known] : identifier.Known()) {
        AttachedUsbDevice device;
        const auto bus = static_cast<std::uint8_t>(key >> 8);
        device.name = PortName(bus, known.ports);
        device.vendorId = known.vendorId;
        device.productId = known.productId;
        device.guids = known.guids;
        const AskOutcome outcome = known.outcome;
        device.problem = ProblemOfOutcomes(std::span<const AskOutcome>(&outcome, 1));
        // For a single device, kNotFound means that it answered or went away, and neither is a
        // problem to show.
        if (device.problem == DeviceProblem::kNotFound) device.problem = DeviceProblem::kNone;
        sorted.push_back({{bus, known.ports}, std::move(device)});
      }
      std::sort(sorted.begin(), sorted.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& entry : sorted) attached.push_back(std::move(entry.second));
    }
    // The 1 also drops the list's references to the devices, which has to happen before
    // libusb_exit.
    libusb_free_device_list(list, 1);
  }
  libusb_exit(context);
  return attached;
}
