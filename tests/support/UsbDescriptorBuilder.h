#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Builders for the USB descriptors through which a device names its interface GUID: used by
// the parser tables and by the emulated switch box. Lengths are filled in from the contents.
namespace usbtest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kRegSz = 1;
inline constexpr std::uint16_t kRegMultiSz = 7;

Bytes Concat(std::initializer_list<Bytes> parts);
void PutLe16(Bytes& bytes, std::size_t at, std::uint16_t value);
void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value);

// ASCII as UTF-16LE, with a terminator when asked.
Bytes Utf16Le(std::string_view text, bool terminator);
// A REG_MULTI_SZ value: each string terminated, then one more terminator.
Bytes MultiSz(const std::vector<std::string>& strings);

// MS OS 2.0 descriptor set pieces.
Bytes MsOs20RegistryProperty(std::string_view name, std::uint16_t dataType, const Bytes& data);
Bytes MsOs20CompatibleId(std::string_view compatibleId);
Bytes MsOs20FunctionSubset(std::uint8_t firstInterface, const Bytes& body);
Bytes MsOs20ConfigurationSubset(std::uint8_t configuration, const Bytes& body);
Bytes MsOs20Set(const Bytes& body);
// A set that names `guids` (DeviceInterfaceGUIDs) for the whole device.
Bytes MsOs20SetNaming(const std::vector<std::string>& guids);

// BOS pieces.
Bytes PlatformCapability(const std::uint8_t (&uuid)[16], const Bytes& data);
// The MS OS 2.0 platform capability: one descriptor-set record.
Bytes MsOs20Capability(std::uint8_t vendorCode, std::uint16_t setLength,
                       std::uint32_t windowsVersion = 0x06030000);
// Any other device capability (USB 2.0 extension, 7 bytes).
Bytes Usb20ExtensionCapability();
Bytes Bos(const std::vector<Bytes>& capabilities);

// MS OS 1.0 pieces.
Bytes MsOs10String(std::uint8_t vendorCode);
struct ExtendedProperty {
  std::uint32_t dataType;
  std::string name;
  Bytes data;
};
Bytes MsOs10ExtendedProperties(const std::vector<ExtendedProperty>& properties);

}  // namespace usbtest
