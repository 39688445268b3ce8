#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guid.h"

// Pure parsers for the descriptors through which a USB device names its device-interface
// GUID, and for GUID texts. No system calls: bytes in, results out. A device can send any
// bytes, so every length is checked and nothing past the given span is ever read; malformed
// input gives no result rather than a partial one.

// The udev property through which a rule names a USB device's interface GUID(s), as a list
// for ParseGuidList: a packager's rule (data/udev/70-switchbox.rules.in) or the one that
// --setup writes (platform/linux/setup/UdevRule.h).
inline constexpr const char* kUdevGuidProperty = "KSW_INTERFACE_GUID";

// A device-interface GUID together with the interface of the device that it names.
struct InterfaceGuid {
  std::uint8_t interfaceNumber;
  Guid guid;

  friend bool operator==(const InterfaceGuid&, const InterfaceGuid&) = default;
};

// "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}" or the same without braces, in any letter case.
// Nothing else is accepted (no spaces, no other separators).
std::optional<Guid> ParseGuidText(std::string_view text);
// "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}": braces, upper case.
std::string GuidText(const Guid& guid);
// One or more GUID texts separated by ',', ';' or white space. Empty items are skipped; any
// item that is not a GUID makes the whole list invalid (nullopt).
std::optional<std::vector<Guid>> ParseGuidList(std::string_view text);

// What the MS OS 2.0 platform capability of a BOS descriptor says.
struct MsOs20Platform {
  std::uint8_t vendorCode;            // bRequest of the descriptor-set request
  std::uint16_t descriptorSetLength;  // wLength to ask for
};

// The BOS descriptor (header and device capabilities, as read from the device). The MS OS 2.0
// platform capability, if any; of several descriptor-set records the one for the newest
// Windows version.
std::optional<MsOs20Platform> FindMsOs20Platform(std::span<const std::uint8_t> bos);

// wTotalLength of a BOS header (the first 5 bytes suffice); nullopt when not a BOS header.
std::optional<std::uint16_t> BosTotalLength(std::span<const std::uint8_t> header);

// The wIndex of the MS OS 2.0 descriptor-set vendor request.
inline constexpr std::uint16_t kMsOs20DescriptorIndex = 7;

// An MS OS 2.0 descriptor set: the GUIDs of every DeviceInterfaceGUIDs (REG_MULTI_SZ) or
// DeviceInterfaceGUID (REG_SZ) registry property. A property inside a function subset names
// that subset's bFirstInterface; one outside any function subset names interface 0. nullopt
// when the set is malformed (bad header, a descriptor running past the set or its subset, a
// GUID property whose value is not a GUID list).
std::optional<std::vector<InterfaceGuid>> ParseMsOs20DescriptorSet(
    std::span<const std::uint8_t> set);

// The MS OS 1.0 string descriptor (index 0xEE): "MSFT100" and the vendor code.
inline constexpr std::uint8_t kMsOs10StringIndex = 0xEE;
std::optional<std::uint8_t> ParseMsOs10String(std::span<const std::uint8_t> descriptor);

// The wIndex of the MS OS 1.0 extended properties request.
inline constexpr std::uint16_t kMsOs10ExtendedPropertiesIndex = 5;
// dwLength of an extended properties descriptor header (the first 4 bytes suffice).
std::optional<std::uint32_t> ExtendedPropertiesLength(std::span<const std::uint8_t> header);
// An MS OS 1.0 extended properties descriptor: the GUIDs of its DeviceInterfaceGUID (REG_SZ)
// or DeviceInterfaceGUIDs (REG_MULTI_SZ) properties. nullopt when malformed.
std::optional<std::vector<Guid>> ParseMsOs10ExtendedProperties(
    std::span<const std::uint8_t> descriptor);
