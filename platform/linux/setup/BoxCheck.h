#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the set-up command checks of a device that names a product's GUID before it writes a
// rule for it. A GUID is only words the device says about itself: a gadget can name ours and
// take the ids of a common keyboard or disk, and a rule that matched the ids alone would open
// every device of that model to the user at the seat. So a rule is written only for a device
// that looks like the box in every other way (vendor-specific interfaces only, no kernel
// driver), and it names the interface list that udev sees, so that it matches no other model
// under the same ids.

// The value that udev's usb_id builtin gives the device property ID_USB_INTERFACES, computed
// as it does from the device's sysfs "descriptors" file (the device descriptor followed by
// every configuration's descriptors): ":ccsspp" for each interface descriptor (class,
// subclass, protocol in lower-case hex), each distinct one once in the order of the file, and
// a closing ':' (":ff0000:"). Empty when udev sets no such property (no interface seen);
// nothing when udev would not compute it whole (a file shorter than a device descriptor, a
// descriptor that runs past the file's end).
std::optional<std::string> UsbInterfacesProperty(std::span<const std::uint8_t> descriptors);

// The first entry of an ID_USB_INTERFACES value (":ff0000:030101:") whose class is not
// vendor-specific, with its ':' (":030101"); empty when every entry is vendor-specific.
std::string NonVendorInterfaceEntry(std::string_view interfaces);

// The facts that decide, gathered by ReadBoxFacts.
struct BoxFacts {
  std::vector<std::uint8_t> descriptors;  // the sysfs "descriptors" file; empty: unreadable
  bool driversChecked = false;            // whether every interface was asked for its driver
  std::vector<std::string> boundDrivers;  // "interface 0 (usbhid)", one per bound interface
};

// Why no rule may be written for the device, in words that finish "No rule for it: ...";
// empty when one may. Refused: descriptors that cannot be read or that udev would not read
// whole, a device class other than "per interface", miscellaneous or vendor-specific, an
// interface descriptor shorter than 9 bytes (udev reads a class out of it all the same), any
// interface descriptor (of any configuration or alternate setting) of a class other than
// vendor-specific (0xff), any entry of udev's interface list (the one the rule matches) that
// is not vendor-specific, and any kernel driver bound to an interface.
std::string BoxRefusal(const BoxFacts& facts);

// The name of a USB class code as the USB class list gives it ("HID", "mass storage").
std::string UsbClassName(std::uint8_t code);

// Reads the facts of the attached device `name` ("1-2"): its sysfs descriptors, and for each
// interface of its active configuration whether a kernel driver is bound (libusb; usbfs, the
// driver of programs that claim it, does not count). Blocks briefly; needs the rights to open
// the device (root).
BoxFacts ReadBoxFacts(const std::string& name);
