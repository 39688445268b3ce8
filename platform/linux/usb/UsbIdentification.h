#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/DevicePort.h"
#include "platform/linux/usb/UsbDescriptors.h"

struct libusb_context;
struct libusb_device;
struct udev;

// Which device-interface GUIDs each attached USB device names, over libusb-1.0 and udev.
//
// A device names its GUID, in this order of preference, by the udev property
// KSW_INTERFACE_GUID (set by a packager's rule, see docs/usb-permissions.md), by its MS OS 2.0
// descriptor set (BOS platform capability) or by its MS OS 1.0 extended properties (asked only
// of devices with a vendor-specific interface). Hubs are skipped; a device whose cached
// descriptors rule out both descriptor kinds (bcdUSB below 2.01 and no vendor-specific
// interface) is never opened, so devices in autosuspend stay asleep.
//
// Answers are remembered per bus and address while the device stays attached, but only
// definite ones (see IsDefinite): a device that did not answer yet is asked again later, with a
// growing delay, so it is neither hammered nor forgotten.

// ---- Naming of devices and interfaces (pure) ----------------------------------------------

// Port numbers from the root hub down; USB allows at most 7 tiers.
struct PortPath {
  std::array<std::uint8_t, 7> numbers{};
  std::uint8_t depth = 0;

  std::span<const std::uint8_t> Numbers() const { return {numbers.data(), depth}; }
  friend bool operator==(const PortPath& a, const PortPath& b) {
    return std::ranges::equal(a.Numbers(), b.Numbers());
  }
  friend auto operator<=>(const PortPath& a, const PortPath& b) {
    return std::lexicographical_compare_three_way(a.numbers.begin(), a.numbers.begin() + a.depth,
                                                  b.numbers.begin(), b.numbers.begin() + b.depth);
  }
};

// The port path of an attached device.
PortPath PortPathOf(libusb_device* device);

// One interface of one attached device.
struct InterfaceLocation {
  std::uint8_t bus = 0;
  PortPath ports;
  std::uint8_t configuration = 1;
  std::uint8_t interfaceNumber = 0;

  friend bool operator==(const InterfaceLocation&, const InterfaceLocation&) = default;
};

// The kernel's name of a USB device: "1-2", "3-1.4.2".
std::string PortName(std::uint8_t bus, const PortPath& ports);

// ---- Retry rules (pure) -----------------------------------------------------------------------

// How asking one device ended.
enum class AskOutcome : std::uint8_t {
  kAnswered,      // the device answered every request, or there was nothing to ask
  kTimedOut,      // a request got no answer in time (or the transfer broke off)
  kStalled,       // a request was refused with a stall (pipe error)
  kNoPermission,  // the node could not be opened: EACCES
  kBusy,          // EBUSY
  kNoMemory,      // ENOMEM
  kGone,          // the device went away while being asked
};

// The outcome a libusb error code stands for.
AskOutcome OutcomeOfLibusbError(int code);

// A definite answer is kept until the device goes away; anything else is asked again.
// `consecutiveFailures` counts this outcome too: a device that stalls the same requests again
// and again has answered (a stall is how a device refuses a request it does not know), so
// stalls count as definite from the kStallsBeforeDefinite-th in a row.
inline constexpr unsigned kStallsBeforeDefinite = 4;
bool IsDefinite(AskOutcome outcome, unsigned consecutiveFailures);

// Delay after the n-th failure in a row (n >= 1) before the device is asked again:
// 1 s, 2 s, 4 s ... up to kLongestRetryDelay.
inline constexpr std::chrono::milliseconds kLongestRetryDelay{64000};
std::chrono::milliseconds RetryDelay(unsigned consecutiveFailures);

// What a failed lookup tells the user, from the outcomes of the devices that might be the box
// (those with a vendor-specific interface): the most actionable one wins.
DeviceProblem ProblemOfOutcomes(std::span<const AskOutcome> outcomes);

// ---- The per-device cache ---------------------------------------------------------------------

// What is known of one attached device.
struct UsbIdentity {
  PortPath ports;
  std::uint8_t configuration = 1;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  bool vendorInterface = false;
  std::vector<InterfaceGuid> guids;

  AskOutcome outcome = AskOutcome::kAnswered;
  unsigned failures = 0;  // passing failures in a row
  std::chrono::steady_clock::time_point retryAt{};
  // Change time of the node when its open was refused: asked again once it changes (the
  // uaccess rule applies its ACL just after the node appears).
  std::int64_t refusedNodeChange = 0;
  std::string permissionNote;  // what to do about the refused open, for the user
  unsigned generation = 0;     // the last refresh that saw it attached
};

class UsbIdentifier {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `context` stays the caller's. Creates its own udev handle (without one the property is
  // not consulted). `log` takes the line about a device whose udev property is not a list of
  // GUIDs (the resident program's log, at warning); null for the set-up command, whose listing
  // writes that line on its terminal (stderr).
  UsbIdentifier(libusb_context* context, Clock clock, DebugOutput* log = nullptr);
  ~UsbIdentifier();
  UsbIdentifier(const UsbIdentifier&) = delete;
  UsbIdentifier& operator=(const UsbIdentifier&) = delete;

  // Brings the cache up to date with the attached devices: new devices and devices due for
  // another try are asked; devices no longer attached are forgotten. Blocks while devices are
  // asked (each request up to 1 s). Allocates nothing for devices already known.
  void Refresh(std::span<libusb_device* const> devices);

  // Every attached device, keyed by bus << 8 | address.
  const std::map<std::uint16_t, UsbIdentity>& Known() const { return m_known; }
  // The problem to report when none of them names the wanted GUID.
  DeviceProblem ProblemWhenNotFound() const;
  // When that problem is kNoPermission: the line for the user on one refused device (which
  // device, where the permissions guide is); empty otherwise.
  std::string NoteWhenNotFound() const;
  // How many times a device has been opened to read its descriptors.
  unsigned ProbeCount() const { return m_probes; }

 private:
  bool Due(const UsbIdentity& known, libusb_device* device) const;
  void Ask(libusb_device* device, UsbIdentity& known);
  bool GuidsFromUdev(const std::string& name, UsbIdentity& known);

  libusb_context* m_context;
  Clock m_clock;
  DebugOutput* m_log;
  struct udev* m_udev = nullptr;
  std::map<std::uint16_t, UsbIdentity> m_known;
  unsigned m_generation = 0;
  unsigned m_probes = 0;
};

// ---- Listing for set-up -------------------------------------------------------------------------

// One attached USB device as the set-up command shows it.
struct AttachedUsbDevice {
  std::string name;  // "1-2"
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::vector<InterfaceGuid> guids;  // what it names
  // kNone when it answered; otherwise why its GUIDs are unknown (kNoPermission: run as a user
  // who may open it, or install the udev rule; kUnanswered/kBusy: try again).
  DeviceProblem problem = DeviceProblem::kNone;
};

// Every attached USB device except hubs, each asked once, in bus and port order. Usable on any
// thread; opens a libusb context of its own. On failure gives nothing and puts libusb's text
// into `error` when given.
std::vector<AttachedUsbDevice> ListAttachedUsbDevices(std::string* error = nullptr);
