/*
 * Parsers for the descriptors in which a USB device names its interface GUIDs, working on bytes
 * already read and keeping no state. For the 2.0 form, BosTotalLength sizes the BOS,
 * FindMsOs20Platform takes the vendor code and set length from it, and ParseMsOs20DescriptorSet
 * reads the GUIDs from that set. For the 1.0 form, ParseMsOs10String yields the vendor code and
 * ParseMsOs10ExtendedProperties the GUIDs. Lengths are checked against the bytes left before they
 * are followed, and a broken structure gives nullopt, as distinct from an empty list.
 */
#include "platform/linux/usb/UsbDescriptors.h"

#include <algorithm>
#include <cstdio>

namespace {

using Bytes = std::span<const std::uint8_t>;

// Neither this nor Le32 checks bounds: the caller must have made sure that the bytes are there.
// Bytes 34 12 give 0x1234.
std::uint16_t Le16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Le32(Bytes b, std::size_t at) {
  // Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more shifted
  // by 24 would not fit a signed int.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits from text[at...]; false when any is not a hex digit.
bool ReadHex(std::string_view text, std::size_t at, int digits, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    // The index is not checked here; ParseGuidText fixes the text at 36 characters before it
    // calls.
    const int v = HexValue(text[at + static_cast<std::size_t>(i)]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(v);
  }
  return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// UTF-16LE units as text; a unit outside ASCII becomes '?' (GUIDs and the property names
// that matter here are ASCII). A trailing odd byte is ignored.
std::string Utf16LeToAscii(Bytes bytes) {
  std::string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const std::uint16_t unit = Le16(bytes, i);
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

// A registry name with its terminator(s) removed.
std::string PropertyName(Bytes bytes) {
  std::string name = Utf16LeToAscii(bytes);
  // Cutting at the first NUL also works for a name stored without a terminator, which is kept
  // whole.
  const std::size_t end = name.find('\0');
  if (end != std::string::npos) name.resize(end);
  return name;
}

bool IsGuidPropertyName(std::string_view name) {
  return EqualsIgnoringCase(name, "DeviceInterfaceGUIDs") ||
         EqualsIgnoringCase(name, "DeviceInterfaceGUID");
}

bool IsStringType(std::uint32_t dataType) {
  constexpr std::uint32_t kRegSz = 1, kRegExpandSz = 2, kRegMultiSz = 7;
  return dataType == kRegSz || dataType == kRegExpandSz || dataType == kRegMultiSz;
}

// The GUIDs of a string or multi-string value: its NUL-separated strings, empty ones
// skipped. False when a string is not a GUID.
bool AppendGuidStrings(Bytes value, std::vector<Guid>& out) {
  const std::string text = Utf16LeToAscii(value);
  std::size_t start = 0;
  // For two braced GUIDs, each with its NUL, and a closing NUL (79 characters), the strings start
  // at 0, 39, 78 and 79; the last two are empty and skipped. A last string without a NUL ends at
  // the end of the text.
  while (start <= text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      const auto guid = ParseGuidText(std::string_view(text).substr(start, end - start));
      if (!guid) return false;
      out.push_back(*guid);
    }
    start = end + 1;
  }
  return true;
}

constexpr std::uint8_t kMsOs20PlatformUuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                                  0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};

}  // namespace

std::optional<Guid> ParseGuidText(std::string_view text) {
  // 38 characters is the braced form and 36 the bare one. Once the braces are off, both share the
  // same offsets below.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  Guid guid{};
  std::uint32_t v = 0;
  if (!ReadHex(text, 0, 8, v)) return std::nullopt;
  guid.data1 = v;
  if (!ReadHex(text, 9, 4, v)) return std::nullopt;
  guid.data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(text, 14, 4, v)) return std::nullopt;
  guid.data3 = static_cast<std::uint16_t>(v);
  // Text offsets of the last eight bytes; the step from 21 to 24 jumps the dash at 23.
  constexpr std::size_t kData4At[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kData4At[i], 2, v)) return std::nullopt;
    guid.data4[i] = static_cast<std::uint8_t>(v);
  }
  return guid;
}

std::string GuidText(const Guid& guid) {
  // 38 characters and the terminating NUL. The result is upper case and braced, a form that
  // ParseGuidText reads back.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.data1), guid.data2, guid.data3, guid.data4[0],
                guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                guid.data4[6], guid.data4[7]);
  return text;
}

// One entry that is not a GUID refuses the whole list, while a text that is empty or holds only
// separators gives an empty list. Duplicates are kept.
std::optional<std::vector<Guid>> ParseGuidList(std::string_view text) {
  std::vector<Guid> guids;
  const auto isSeparator = [](char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (isSeparator(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    const auto guid = ParseGuidText(text.substr(i, end - i));
    if (!guid) return std::nullopt;
    guids.push_back(*guid);
    i = end;
  }
  return guids;
}

std::optional<std::uint16_t> BosTotalLength(Bytes header) {
  constexpr std::uint8_t kBosType = 0x0F;
  // The first five bytes are enough, so the total can be learned before the rest of the BOS is at
  // hand.
  if (header.size() < 5 || header[0] < 5 || header[1] != kBosType) return std::nullopt;
  const std::uint16_t total = Le16(header, 2);
  if (total < 5) return std::nullopt;
  return total;
}

std::optional<MsOs20Platform> FindMsOs20Platform(Bytes bos) {
  constexpr std::uint8_t kDeviceCapabilityType = 0x10;
  constexpr std::uint8_t kPlatformCapability = 0x05;
  constexpr std::size_t kPlatformHeader = 20;  // length, type, cap type, reserved, UUID
  constexpr std::size_t kSetRecord = 8;        // windows version, set length, vendor, alt

  const auto total = BosTotalLength(bos);
  // A BOS shorter than its stated total is refused; bytes beyond the total are dropped so that
  // they cannot be taken for capabilities.
  if (!total || *total > bos.size()) return std::nullopt;
  bos = bos.first(*total);

  std::optional<MsOs20Platform> best;
  std::uint32_t bestVersion = 0;
  for (std::size_t pos = bos[0]; pos < bos.size();) {
    if (bos.size() - pos < 3) return std::nullopt;
    const std::size_t length = bos[pos];
    // Three bytes are the least that lets the capability type be read, and a zero length would
    // never advance. The remainder is compared by subtraction, which cannot wrap because pos is
    // below the size.
    if (length < 3 || length > bos.size() - pos) return std::nullopt;
    const Bytes cap = bos.subspan(pos, length);
    if (cap[1] == kDeviceCapabilityType && cap[2] == kPlatformCapability &&
        length >= kPlatformHeader &&
        std::equal(std::begin(kMsOs20PlatformUuid), std::end(kMsOs20PlatformUuid),
                   cap.begin() + 4)) {
      // Records follow the 20-byte header: a capability of 28 bytes holds one, at 20, and one of
      // 36 bytes holds two, at 20 and 28. A remainder too short for a record is ignored.
      for (std::size_t at = kPlatformHeader; at + kSetRecord <= length; at += kSetRecord) {
        const std::uint32_t version = Le32(cap, at);
        const std::uint16_t setLength = Le16(cap, at + 4);
        if (setLength == 0) continue;
        // The record with the highest Windows version wins, across all matching capabilities; on a
        // tie the first one stays.
        if (!best || version > bestVersion) {
          best = MsOs20Platform{cap[at + 6], setLength};
          bestVersion = version;
        }
      }
    }
    pos += length;
  }
  return best;
}

std::optional<std::vector<InterfaceGuid>> ParseMsOs20DescriptorSet(Bytes set) {
  constexpr std::uint16_t kSetHeader = 0x00;
  constexpr std::uint16_t kConfigurationSubset = 0x01;
  constexpr std::uint16_t kFunctionSubset = 0x02;
  constexpr std::uint16_t kRegistryProperty = 0x04;
  constexpr std::size_t kSetHeaderLength = 10;
  constexpr std::size_t kSubsetHeaderLength = 8;

  if (set.size() < kSetHeaderLength) return std::nullopt;
  // The header's own length and type must match exactly, which rejects an answer that is not a
  // descriptor set.
  if (Le16(set, 0) != kSetHeaderLength || Le16(set, 2) != kSetHeader) return std::nullopt;
  const std::size_t total = Le16(set, 8);
  if (total < kSetHeaderLength || total > set.size()) return std::nullopt;
  set = set.first(total);

  std::vector<InterfaceGuid> found;
  // Outside any configuration subset the whole set is the bound. A functionEnd of 0 lies before
  // every position, so it means that no function subset is open.
  std::size_t configurationEnd = total;
  std::size_t functionEnd = 0;
  std::uint8_t functionInterface = 0;
  for (std::size_t pos = kSetHeaderLength; pos < total;) {
    if (total - pos < 4) return std::nullopt;
    const std::size_t length = Le16(set, pos);
    const std::uint16_t type = Le16(set, pos + 2);
    if (length < 4 || length > total - pos) return std::nullopt;
    // The configuration subset is over, so the bound widens to the set again. With a subset of 100
    // bytes at 10, this happens for the descriptor that starts at 110.
    if (pos >= configurationEnd) configurationEnd = total;
    // A descriptor belongs to the innermost subset that it starts in and must end inside it.
    const bool inFunction = pos < functionEnd;
    if ((inFunction && pos + length > functionEnd) || pos + length > configurationEnd) {
      return std::nullopt;
    }
    const Bytes d = set.subspan(pos, length);

    if (type == kConfigurationSubset) {
      if (length != kSubsetHeaderLength || inFunction) return std::nullopt;
      const std::size_t subset = Le16(d, 6);
      // A subset's length counts its own header, so the end is measured from pos, not from the
      // first descriptor inside.
      if (subset < kSubsetHeaderLength || subset > total - pos) return std::nullopt;
      configurationEnd = pos + subset;
      functionEnd = 0;
    } else if (type == kFunctionSubset) {
      if (length != kSubsetHeaderLength || inFunction) return std::nullopt;
      const std::size_t subset = Le16(d, 6);
      // Measured against the configuration's end, so a function can never reach past the
      // configuration that holds it.
      if (subset < kSubsetHeaderLength || subset > configurationEnd - pos) return std::nullopt;
      functionEnd = pos + subset;
      // Remembered for the properties that follow, which do not carry an interface number
      // themselves.
      functionInterface = d[4];
    } else if (type == kRegistryProperty) {
      // Ten bytes is a property with empty name and data: eight up to the name, and two for the
      // data length behind it.
      if (length < 10) return std::nullopt;
      const std::uint16_t dataType = Le16(d, 4);
      const std::size_t nameLength = Le16(d, 6);
      if (nameLength > length - 10) return std::nullopt;
      // The data length sits behind the name, so its place depends on the name.
      // "DeviceInterfaceGUIDs" with its NUL takes 42 bytes: the length is at 50 and the data at
      // 52.
      const std::size_t dataAt = 8 + nameLength + 2;
      const std::size_t dataLength = Le16(d, 8 + nameLength);
      if (dataLength > length - dataAt) return std::nullopt;
      if (IsGuidPropertyName(PropertyName(d.subspan(8, nameLength))) && IsStringType(dataType)) {
        std::vector<Guid> guids;
        if (!AppendGuidStrings(d.subspan(dataAt, dataLength), guids)) return std::nullopt;
        // A property outside any function subset speaks for the whole device and is booked to
        // interface 0.
        const std::uint8_t iface = inFunction ? functionInterface : 0;
        for (const Guid& g : guids) found.push_back(InterfaceGuid{iface, g});
      }
    }
    pos += length;
  }
  return found;
}

std::optional<std::uint8_t> ParseMsOs10String(Bytes descriptor) {
  constexpr std::uint8_t kStringType = 0x03;
  constexpr std::size_t kLength = 18;
  constexpr char kSignature[] = "MSFT100";
  if (descriptor.size() < kLength || descriptor[0] < kLength || descriptor[1] != kStringType) {
    return std::nullopt;
  }
  // Seven units, without the literal's own NUL, fill bytes 2 to 15, which puts the vendor code at
  // 16.
  for (std::size_t i = 0; i < 7; ++i) {
    if (Le16(descriptor, 2 + 2 * i) != static_cast<std::uint16_t>(kSignature[i])) {
      return std::nullopt;
    }
  }
  return descriptor[16];
}

std::optional<std::uint32_t> ExtendedPropertiesLength(Bytes header) {
  if (header.size() < 4) return std::nullopt;
  const std::uint32_t length = Le32(header, 0);
  // Less than the ten-byte header cannot be a valid total, and the parser below relies on this
  // before it reads the header's fields.
  if (length < 10) return std::nullopt;
  return length;
}

std::optional<std::vector<Guid>> ParseMsOs10ExtendedProperties(Bytes descriptor) {
  constexpr std::size_t kHeaderLength = 10;
  const auto total = ExtendedPropertiesLength(descriptor);
  if (!total || *total > descriptor.size()) return std::nullopt;
  const Bytes d = descriptor.first(*total);
  if (Le16(d, 4) != 0x0100 || Le16(d, 6) != kMsOs10ExtendedPropertiesIndex) return std::nullopt;
  const std::uint16_t count = Le16(d, 8);

  std::vector<Guid> guids;
  std::size_t pos = kHeaderLength;
  for (std::uint16_t i = 0; i < count; ++i) {
    // dwSize, dwPropertyDataType, wPropertyNameLength, name, dwPropertyDataLength, data.
    if (d.size() - pos < 14) return std::nullopt;
    const std::uint32_t size = Le32(d, pos);
    // Fourteen bytes are the fixed fields alone (4, 4, 2 and 4), with empty name and data. This
    // minimum also keeps the subtraction in the name check from wrapping.
    if (size < 14 || size > d.size() - pos) return std::nullopt;
    const Bytes section = d.subspan(pos, size);
    const std::uint32_t dataType = Le32(section, 4);
    const std::size_t nameLength = Le16(section, 8);
    if (nameLength > size - 14) return std::nullopt;
    const std::size_t dataLengthAt = 10 + nameLength;
    const std::size_t dataLength = Le32(section, dataLengthAt);
    // The name check left room for the four length bytes, so this cannot wrap. A 42-byte name puts
    // the length at 52 and the data at 56; 80 bytes of data then fit a section of 136.
    if (dataLength > size - dataLengthAt - 4) return std::nullopt;
    if (IsGuidPropertyName(PropertyName(section.subspan(10, nameLength))) &&
        IsStringType(dataType)) {
      if (!AppendGuidStrings(section.subspan(dataLengthAt + 4, dataLength), guids)) {
        return std::nullopt;
      }
    }
    // The stated size leads to the next section, so padding behind the data is skipped. Bytes left
    // after the counted sections are ignored.
    pos += size;
  }
  return guids;
}
