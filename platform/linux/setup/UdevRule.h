#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/Variant.h"

struct AttachedUsbDevice;

// The udev rule of the set-up command: it lets the user at the seat open exactly the attached
// boxes (TAG+="uaccess", never a world-writable mode). Plain functions on plain records; the
// command (AccessSetup) reads and writes the file and runs udevadm.

// A box on the bus that names a product's device-interface GUID.
struct AttachedBox {
  ProductVariant variant;
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::string name = {};  // the kernel's name of the device ("1-2"), for messages
  // The interface list that udev's ID_USB_INTERFACES holds for it (":ff0000:"); a rule line
  // matches it besides the ids (see BoxCheck.h).
  std::string interfaces = {};
};

// The boxes among the attached USB devices: each device once per product whose GUID it names.
std::vector<AttachedBox> BoxesAmong(const std::vector<AttachedUsbDevice>& devices);

// The name of the rule file that --setup owns.
inline constexpr const char* kUdevRuleFileName = "70-switchbox.rules";

// One rule line per distinct product, vendor and product id and interface list, sorted, under
// a header that says who wrote it. A line matches a USB device by its ids and by udev's
// ID_USB_INTERFACES, so another model that takes the same ids does not match, and names the
// product's GUID for the program (KSW_INTERFACE_GUID).
std::string UdevRuleText(std::vector<AttachedBox> boxes);

// The boxes named by an existing rule file of ours (lines written by UdevRuleText); lines it
// does not recognise are ignored, among them lines that match the ids alone. A later set-up
// keeps the boxes, so that setting up a second box does not take access from the first.
// `ignored` counts the rule lines (not comments or blank lines) that were not taken.
std::vector<AttachedBox> BoxesInRuleText(const std::string& text, int* ignored = nullptr);

// The `udevadm trigger` arguments that re-apply the rules to exactly these boxes.
std::vector<std::vector<std::string>> UdevadmCommands(const std::vector<AttachedBox>& boxes);

// "1209" for 0x1209: an id as udev and lsusb write it.
std::string HexId(std::uint16_t value);
