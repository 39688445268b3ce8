/*
 * Builds USB descriptors as byte vectors, from the inside out. A builder starts with a fixed
 * header, appends its contents and patches in the length fields once the sizes are known. Results
 * nest by value: properties and compatible IDs form the body of a subset or a set, and
 * capabilities go into a BOS. Multi-byte numbers are little-endian, and sizes are cast to the
 * width of their field, so callers must keep contents small enough to fit.
 */
#include "tests/support/UsbDescriptorBuilder.h"

namespace usbtest {

namespace {

constexpr std::uint8_t kMsOs20Uuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                          0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) Append(all, part);
  return all;
}

// Overwrites two bytes that must already exist: at() throws past the end and the vector never
// grows, so callers size or extend it first. 0x0603 is stored as 03 06.
void PutLe16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<std::uint8_t>(value);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  PutLe16(bytes, at, static_cast<std::uint16_t>(value));
  PutLe16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Gives each char a zero high byte, which is right for ASCII only.
Bytes Utf16Le(std::string_view text, bool terminator) {
  Bytes bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// {"A"} gives 41 00 00 00 00 00; an empty list gives just the closing 00 00.
Bytes MultiSz(const std::vector<std::string>& strings) {
  Bytes bytes;
  for (const std::string& s : strings) Append(bytes, Utf16Le(s, true));
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

Bytes MsOs20RegistryProperty(std::string_view name, std::uint16_t dataType, const Bytes& data) {
  const Bytes nameBytes = Utf16Le(name, true);
  Bytes d(8);
  PutLe16(d, 2, 0x04);
  PutLe16(d, 4, dataType);
  PutLe16(d, 6, static_cast<std::uint16_t>(nameBytes.size()));
  Append(d, nameBytes);
  // The data length follows a name of variable size, so room is appended here and patched from the
  // end before the data goes in. A 4-byte name and 2 data bytes total 8 + 4 + 2 + 2 = 16.
  d.insert(d.end(), {0, 0});
  PutLe16(d, d.size() - 2, static_cast<std::uint16_t>(data.size()));
  Append(d, data);
  PutLe16(d, 0, static_cast<std::uint16_t>(d.size()));
  return d;
}

Bytes MsOs20CompatibleId(std::string_view compatibleId) {
  Bytes d(20);
  PutLe16(d, 0, 20);
  PutLe16(d, 2, 0x03);
  // The ID field is 8 bytes from offset 4: longer IDs are cut, shorter ones stay zero-padded.
  for (std::size_t i = 0; i < compatibleId.size() && i < 8; ++i) {
    d[4 + i] = static_cast<std::uint8_t>(compatibleId[i]);
  }
  return d;
}

Bytes MsOs20FunctionSubset(std::uint8_t firstInterface, const Bytes& body) {
  Bytes d(8);
  PutLe16(d, 0, 8);
  PutLe16(d, 2, 0x02);
  d[4] = firstInterface;
  // Offset 0 holds the header's own 8 bytes, this field the header plus everything nested in it: a
  // 20-byte body gives 28.
  PutLe16(d, 6, static_cast<std::uint16_t>(8 + body.size()));
  Append(d, body);
  return d;
}

Bytes MsOs20ConfigurationSubset(std::uint8_t configuration, const Bytes& body) {
  Bytes d(8);
  PutLe16(d, 0, 8);
  PutLe16(d, 2, 0x01);
  d[4] = configuration;
  PutLe16(d, 6, static_cast<std::uint16_t>(8 + body.size()));
  Append(d, body);
  return d;
}

Bytes MsOs20Set(const Bytes& body) {
  Bytes d(10);
  PutLe16(d, 0, 10);
  PutLe16(d, 2, 0x00);
  PutLe32(d, 4, 0x06030000);
  PutLe16(d, 8, static_cast<std::uint16_t>(10 + body.size()));
  Append(d, body);
  return d;
}

Bytes MsOs20SetNaming(const std::vector<std::string>& guids) {
  return MsOs20Set(
      Concat({MsOs20CompatibleId("WINUSB"),
              MsOs20RegistryProperty("DeviceInterfaceGUIDs", kRegMultiSz, MultiSz(guids))}));
}

Bytes PlatformCapability(const std::uint8_t (&uuid)[16], const Bytes& data) {
  Bytes d = {0, 0x10, 0x05, 0x00};
  d.insert(d.end(), std::begin(uuid), std::end(uuid));
  Append(d, data);
  // 4 header bytes, 16 of UUID and 8 of data give 28.
  d[0] = static_cast<std::uint8_t>(d.size());
  return d;
}

Bytes MsOs20Capability(std::uint8_t vendorCode, std::uint16_t setLength,
                       std::uint32_t windowsVersion) {
  Bytes data(8);
  PutLe32(data, 0, windowsVersion);
  PutLe16(data, 4, setLength);
  data[6] = vendorCode;
  return PlatformCapability(kMsOs20Uuid, data);
}

Bytes Usb20ExtensionCapability() { return {7, 0x10, 0x02, 0x02, 0, 0, 0}; }

Bytes Bos(const std::vector<Bytes>& capabilities) {
  Bytes d = {5, 0x0F, 0, 0, static_cast<std::uint8_t>(capabilities.size())};
  for (const Bytes& c : capabilities) Append(d, c);
  PutLe16(d, 2, static_cast<std::uint16_t>(d.size()));
  return d;
}

Bytes MsOs10String(std::uint8_t vendorCode) {
  // 18 is 2 header bytes, 14 for seven UTF-16 characters, the vendor code and a zero.
  Bytes d = {18, 0x03};
  Append(d, Utf16Le("MSFT100", false));
  d.push_back(vendorCode);
  d.push_back(0);
  return d;
}

Bytes MsOs10ExtendedProperties(const std::vector<ExtendedProperty>& properties) {
  Bytes d(10);
  PutLe16(d, 4, 0x0100);
  PutLe16(d, 6, 0x0005);
  PutLe16(d, 8, static_cast<std::uint16_t>(properties.size()));
  for (const ExtendedProperty& p : properties) {
    const Bytes name = Utf16Le(p.name, true);
    Bytes s(10);
    PutLe32(s, 4, p.dataType);
    PutLe16(s, 8, static_cast<std::uint16_t>(name.size()));
    Append(s, name);
    // Here the data length takes four bytes, not two as in the 2.0 property.
    s.insert(s.end(), {0, 0, 0, 0});
    PutLe32(s, s.size() - 4, static_cast<std::uint32_t>(p.data.size()));
    Append(s, p.data);
    PutLe32(s, 0, static_cast<std::uint32_t>(s.size()));
    Append(d, s);
  }
  PutLe32(d, 0, static_cast<std::uint32_t>(d.size()));
  return d;
}

}  // namespace usbtest
