/*
 * Turns attached USB devices into boxes, boxes into rule text, and such text back into boxes, so
 * that a set-up can merge old boxes with new ones. The line written by UdevRuleText and the
 * pattern in BoxesInRuleText are two halves of one format and must change together. Everything
 * works on strings and records in memory; running the commands is left to the caller.
 */
#include "platform/linux/setup/UdevRule.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <tuple>

#include "platform/linux/usb/UsbDescriptors.h"
#include "platform/linux/usb/UsbIdentification.h"

namespace {

// What makes two rule lines the same. The device name is left out, so two equal boxes in different
// ports share a line. The string_view points into `box`, so the key must not outlive it.
auto Key(const AttachedBox& box) {
  return std::tuple(static_cast<int>(box.variant), box.vendorId, box.productId,
                    std::string_view(box.interfaces));
}

}  // namespace

std::string HexId(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::vector<AttachedBox> BoxesAmong(const std::vector<AttachedUsbDevice>& devices) {
  std::vector<AttachedBox> boxes;
  for (const AttachedUsbDevice& device : devices) {
    for (ProductVariant variant : kAllProducts) {
      const Guid& wanted = ProfileOf(variant).deviceInterfaceGuid;
      // The GUID decides, not the ids. A device that names the GUIDs of two products gives two
      // boxes; one that repeats a GUID gives one. `interfaces` stays empty here, and
      // BoxesInRuleText does not recognise a line written with an empty list.
      if (std::any_of(device.guids.begin(), device.guids.end(),
                      [&](const InterfaceGuid& g) { return g.guid == wanted; })) {
        boxes.push_back({variant, device.vendorId, device.productId, device.name});
      }
    }
  }
  return boxes;
}

std::string UdevRuleText(std::vector<AttachedBox> boxes) {
  std::sort(boxes.begin(), boxes.end(),
            [](const auto& a, const auto& b) { return Key(a) < Key(b); });
  // std::unique drops only neighbours, so the sort before it must use the same key.
  boxes.erase(std::unique(boxes.begin(), boxes.end(),
                          [](const auto& a, const auto& b) { return Key(a) == Key(b); }),
              boxes.end());
  std::string text =
      "# Written by the switch box utility's --setup: the user at the seat may open these\n"
      "# boxes (uaccess), and the program knows them by their GUID. Run --setup again to add a\n"
      "# box; remove this file to take the access away.\n";
  for (const AttachedBox& box : boxes) {
    text += "# " + std::string(ProfileOf(box.variant).commandName) + "\n";
    text += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" +
            HexId(box.vendorId) + "\", ATTR{idProduct}==\"" + HexId(box.productId) +
            "\", ENV{ID_USB_INTERFACES}==\"" + box.interfaces + "\", TAG+=\"uaccess\", ENV{" +
            kUdevGuidProperty + "}=\"" + GuidText(ProfileOf(box.variant).deviceInterfaceGuid) +
            "\"\n";
  }
  return text;
}

std::vector<AttachedBox> BoxesInRuleText(const std::string& text, int* ignored) {
  // The whole line must match, spacing included. Group 1 is the vendor id, 2 the product id, 3 the
  // interface list and 5 the GUID; group 4 is just the last repeat inside the list.
  static const std::regex kLine(
      std::string(
          R"re(^SUBSYSTEM=="usb", ENV\{DEVTYPE\}=="usb_device", ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", ENV\{ID_USB_INTERFACES\}=="((:[0-9a-f]{6})+:)", TAG\+="uaccess", ENV\{)re") +
      kUdevGuidProperty + R"re(\}="([^"]*)"$)re");
  std::vector<AttachedBox> boxes;
  if (ignored != nullptr) *ignored = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with("#")) continue;
    std::smatch m;
    const std::optional<Guid> guid =
        std::regex_match(line, m, kLine) ? ParseGuidText(m[5].str()) : std::nullopt;
    const auto taken = boxes.size();
    for (ProductVariant v : kAllProducts) {
      if (guid && ProfileOf(v).deviceInterfaceGuid == *guid) {
        // The pattern has let through exactly four hex digits, so stoul cannot throw and the value
        // fits 16 bits: "1209" gives 0x1209.
        boxes.push_back({v, static_cast<std::uint16_t>(std::stoul(m[1].str(), nullptr, 16)),
                         static_cast<std::uint16_t>(std::stoul(m[2].str(), nullptr, 16)), "",
                         m[3].str()});
      }
    }
    // No box added means that the line did not match, or that its GUID is malformed or belongs to
    // no product.
    if (boxes.size() == taken && ignored != nullptr) ++*ignored;
  }
  return boxes;
}

std::vector<std::vector<std::string>> UdevadmCommands(const std::vector<AttachedBox>& boxes) {
  // The reload comes first, so that the triggers run against the new rules. These lists begin with
  // the program's name, which RunUdevadm does not expect in its arguments.
  std::vector<std::vector<std::string>> commands{{"udevadm", "control", "--reload"}};
  std::vector<std::pair<std::uint16_t, std::uint16_t>> ids;
  for (const AttachedBox& box : boxes) ids.emplace_back(box.vendorId, box.productId);
  std::sort(ids.begin(), ids.end());
  // Boxes that differ only in product variant or interface list share one trigger, as it selects
  // by ids alone.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const auto& [vendor, product] : ids) {
    commands.push_back({"udevadm", "trigger", "--action=change", "--subsystem-match=usb",
                        "--attr-match=idVendor=" + HexId(vendor),
                        "--attr-match=idProduct=" + HexId(product)});
  }
  return commands;
}
