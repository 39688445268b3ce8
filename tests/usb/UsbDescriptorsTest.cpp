// Descriptor parsers on good, truncated and malformed byte arrays.
#include "platform/linux/usb/UsbDescriptors.h"

#include <gtest/gtest.h>

#include "tests/support/UsbDescriptorBuilder.h"

using namespace usbtest;

namespace {

// Feeds GUID texts and USB descriptor bytes to the parsers through tables of cases, whose
// parameterized suites compare each result with an expected optional. An empty optional means the
// input must be refused as a whole; an empty list means it is well formed but names no GUID. Most
// malformed inputs start as a good descriptor from the builder and get one field patched or their
// tail cut. The offsets in the tables therefore depend on the builder's byte layout and must
// change with it.
constexpr const char* kDravminoText = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";
// The first three groups of the text are numbers, the last two are single bytes in written order:
// 8F3B-2CEEF47594F4 becomes 0x8F, 0x3B, 0x2C and so on.
constexpr Guid kDravmino = {
    0x6994685B, 0xE45C, 0x41DB, {0x8F, 0x3B, 0x2C, 0xEE, 0xF4, 0x75, 0x94, 0xF4}};
constexpr Guid kKorvelanix = {
    0x1ED87E4E, 0x418F, 0x4C33, {0xAD, 0x12, 0xCA, 0x9D, 0xE6, 0xB6, 0xB9, 0xD3}};

// Works on its own copy, so the shared good descriptor stays intact. `drop` must not exceed the
// size, or the unsigned subtraction wraps to a huge length.
Bytes Truncated(Bytes bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

// `at()` throws when the offset lies outside the array, so a wrong offset in a table cannot
// silently leave the input unpatched.
Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

Bytes WithLe16(Bytes bytes, std::size_t at, std::uint16_t value) {
  PutLe16(bytes, at, value);
  return bytes;
}

}  // namespace

// ---- GUID texts ----

struct GuidTextCase {
  const char* name;
  std::string text;
  std::optional<Guid> expected;
};

class GuidTextTest : public testing::TestWithParam<GuidTextCase> {};

TEST_P(GuidTextTest, Parses) {
  const auto parsed = ParseGuidText(GetParam().text);
  // Has to be an ASSERT: if the parser accepted a text that should be refused, going on would
  // dereference the empty expected value.
  ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
  if (parsed) {
    EXPECT_EQ(*parsed, *GetParam().expected);
  }
}

// Braces are optional but come as a pair, and hex digits may have either case. WrongBraces,
// DashMoved and Spaces have the same 38 characters as the braced form, so a length check alone
// would let them through.
INSTANTIATE_TEST_SUITE_P(
    Texts, GuidTextTest,
    testing::Values(
        GuidTextCase{"Braces", kDravminoText, kDravmino},
        GuidTextCase{"NoBraces", "6994685B-E45C-41DB-8F3B-2CEEF47594F4", kDravmino},
        GuidTextCase{"LowerCase", "{6994685b-e45c-41db-8f3b-2ceef47594f4}", kDravmino},
        GuidTextCase{"MixedCase", "1ed87E4E-418f-4C33-aD12-CA9DE6B6b9D3", kKorvelanix},
        GuidTextCase{"OneBrace", "{6994685B-E45C-41DB-8F3B-2CEEF47594F4", std::nullopt},
        GuidTextCase{"WrongBraces", "(6994685B-E45C-41DB-8F3B-2CEEF47594F4)", std::nullopt},
        GuidTextCase{"NotHex", "{6994685G-E45C-41DB-8F3B-2CEEF47594F4}", std::nullopt},
        GuidTextCase{"DashMoved", "{6994685BE-45C-41DB-8F3B-2CEEF47594F4}", std::nullopt},
        GuidTextCase{"Short", "{6994685B-E45C-41DB-8F3B-2CEEF47594F}", std::nullopt},
        GuidTextCase{"Spaces", " 6994685B-E45C-41DB-8F3B-2CEEF47594F4 ", std::nullopt},
        GuidTextCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Parsing takes several spellings, but formatting yields one: upper case with braces.
TEST(GuidText, FormatsWhatItParses) {
  EXPECT_EQ(GuidText(kDravmino), kDravminoText);
  EXPECT_EQ(ParseGuidText(GuidText(kKorvelanix)), kKorvelanix);
}

struct GuidListCase {
  const char* name;
  std::string text;
  // Keeps apart a list without items (empty vector) and a list with an unreadable item (nullopt).
  std::optional<std::vector<Guid>> expected;
};

class GuidListTest : public testing::TestWithParam<GuidListCase> {};

TEST_P(GuidListTest, Parses) { EXPECT_EQ(ParseGuidList(GetParam().text), GetParam().expected); }

// Empty items between separators are dropped, so ",,X," gives just X, but one unreadable item
// discards the good ones before it too.
INSTANTIATE_TEST_SUITE_P(
    Lists, GuidListTest,
    testing::Values(
        GuidListCase{"One", kDravminoText, std::vector<Guid>{kDravmino}},
        GuidListCase{"TwoWithSemicolonAndSpace",
                     std::string(kDravminoText) + "; 1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3",
                     std::vector<Guid>{kDravmino, kKorvelanix}},
        GuidListCase{"EmptyItemsSkipped", std::string(",,") + kDravminoText + ",",
                     std::vector<Guid>{kDravmino}},
        GuidListCase{"Empty", "", std::vector<Guid>{}},
        GuidListCase{"OneBadSpoilsAll", std::string(kDravminoText) + ",nonsense", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- BOS: the MS OS 2.0 platform capability ----

struct BosCase {
  const char* name;
  Bytes bos;
  std::optional<std::uint8_t> vendorCode;
  // Compared only when a vendor code is expected; the 0 in the refused rows has no effect.
  std::uint16_t setLength;
};

class BosTest : public testing::TestWithParam<BosCase> {};

TEST_P(BosTest, FindsPlatformCapability) {
  const auto found = FindMsOs20Platform(GetParam().bos);
  ASSERT_EQ(found.has_value(), GetParam().vendorCode.has_value());
  if (found) {
    EXPECT_EQ(found->vendorCode, *GetParam().vendorCode);
    EXPECT_EQ(found->descriptorSetLength, GetParam().setLength);
  }
}

// Layout that the patched cases rely on: the header takes bytes 0 to 4, the USB 2.0 extension
// capability starts at 5 and is 7 bytes long, and the platform capability starts at 12.
const Bytes kGoodBos = Bos({Usb20ExtensionCapability(), MsOs20Capability(0x21, 0xB2)});

std::vector<BosCase> BosCases() {
  // Its one record carries a lower Windows version than the record appended below, so the later
  // record has to win with vendor code 0x33 and length 0x40.
  Bytes twoRecords = MsOs20Capability(0x21, 0xB2, 0x06030000);
  const Bytes second = {0x00, 0x00, 0x00, 0x0A, 0x40, 0x00, 0x33, 0x00};  // newer Windows
  twoRecords.insert(twoRecords.end(), second.begin(), second.end());
  // Byte 0 is the capability's own length. Without this update the appended record would lie
  // outside the capability and be read as the start of another one.
  twoRecords[0] = static_cast<std::uint8_t>(twoRecords.size());
  Bytes otherUuid = MsOs20Capability(0x21, 0xB2);
  // Byte 4 is the first byte of the UUID, after length, type, capability type and a reserved byte.
  // Flipping its bits guarantees a mismatch while the structure stays valid.
  otherUuid[4] ^= 0xFF;
  // Patched offsets: 1 is the descriptor type, 2 the total length, 5 and 5 + 7 = 12 the lengths of
  // the two capabilities. A capability length of zero must be refused because a walk that steps by
  // it would never advance. The total is only one byte too long, which pins the exact bound.
  return {
      {"Good", kGoodBos, 0x21, 0xB2},
      {"OnlyCapability", Bos({MsOs20Capability(0x07, 0x20)}), 0x07, 0x20},
      {"NewestWindowsRecordWins", Bos({twoRecords}), 0x33, 0x40},
      {"NoPlatformCapability", Bos({Usb20ExtensionCapability()}), std::nullopt, 0},
      {"OtherPlatformUuid", Bos({otherUuid}), std::nullopt, 0},
      {"HeaderOnly", Bos({}), std::nullopt, 0},
      {"TruncatedInCapability", Truncated(kGoodBos, 3), std::nullopt, 0},
      {"TotalLongerThanData",
       WithLe16(kGoodBos, 2, static_cast<std::uint16_t>(kGoodBos.size() + 1)), std::nullopt, 0},
      {"CapabilityLengthZero", WithByte(kGoodBos, 5, 0), std::nullopt, 0},
      {"CapabilityLengthPastEnd", WithByte(kGoodBos, 5 + 7, 0xF0), std::nullopt, 0},
      {"NotBos", WithByte(kGoodBos, 1, 0x02), std::nullopt, 0},
      {"FourBytes", Bytes{5, 0x0F, 5, 0}, std::nullopt, 0},
      {"Empty", Bytes{}, std::nullopt, 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Descriptors, BosTest, testing::ValuesIn(BosCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BosTotalLength, ReadsHeaderOnly) {
  // The five header bytes are enough to learn the full size, although the capabilities they
  // announce are absent.
  EXPECT_EQ(BosTotalLength(Bytes(kGoodBos.begin(), kGoodBos.begin() + 5)), kGoodBos.size());
  // A total of 4 is smaller than the header itself; the next input ends in the middle of the
  // two-byte total.
  EXPECT_EQ(BosTotalLength(Bytes{5, 0x0F, 4, 0, 0}), std::nullopt);
  EXPECT_EQ(BosTotalLength(Bytes{5, 0x0F, 9}), std::nullopt);
}

// ---- MS OS 2.0 descriptor set ----

struct SetCase {
  const char* name;
  Bytes set;
  // Pairs of interface number and GUID, in the order in which the set names them.
  std::optional<std::vector<InterfaceGuid>> expected;
};

class MsOs20SetTest : public testing::TestWithParam<SetCase> {};

TEST_P(MsOs20SetTest, Parses) {
  EXPECT_EQ(ParseMsOs20DescriptorSet(GetParam().set), GetParam().expected);
}

std::vector<SetCase> SetCases() {
  const std::string korvelanixText = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
  const Bytes guidsProperty =
      MsOs20RegistryProperty("DeviceInterfaceGUIDs", kRegMultiSz, MultiSz({kDravminoText}));
  const Bytes deviceLevel = MsOs20SetNaming({kDravminoText});
  // Function 0 has only a compatible ID and function 2 also has a GUID, so the expected interface
  // number 2 can come only from the enclosing function subset. GUIDs outside a function subset are
  // reported for interface 0.
  const Bytes composite = MsOs20Set(MsOs20ConfigurationSubset(
      0, Concat({MsOs20FunctionSubset(0, MsOs20CompatibleId("WINUSB")),
                 MsOs20FunctionSubset(
                     2, Concat({MsOs20CompatibleId("WINUSB"),
                                MsOs20RegistryProperty("DeviceInterfaceGUIDs", kRegMultiSz,
                                                       MultiSz({korvelanixText}))}))})));
  const Bytes single = MsOs20Set(MsOs20RegistryProperty(
      "DeviceInterfaceGUID", kRegSz, Utf16Le("6994685B-E45C-41DB-8F3B-2CEEF47594F4", true)));
  // The value is no GUID, yet the set stays valid: values of properties with other names must not
  // be judged.
  const Bytes otherName =
      MsOs20Set(MsOs20RegistryProperty("Label", kRegSz, Utf16Le("not a guid", true)));
  // Name and value are those of a good property, so the data type alone makes the parser pass over
  // it.
  const Bytes binaryType =
      MsOs20Set(MsOs20RegistryProperty("DeviceInterfaceGUIDs", 3, MultiSz({kDravminoText})));
  // Here name and type do match, so the unreadable value makes the whole set invalid instead of
  // being skipped.
  const Bytes badGuid =
      MsOs20Set(MsOs20RegistryProperty("DeviceInterfaceGUIDs", kRegMultiSz, MultiSz({"x"})));
  const Bytes twoGuids = MsOs20Set(MsOs20RegistryProperty(
      "deviceinterfaceguids", kRegMultiSz, MultiSz({kDravminoText, korvelanixText})));
  // A function subset whose length reaches past its configuration subset.
  Bytes subsetOverrun = composite;
  // 10 for the set header, 8 for the configuration header, 8 + 20 for the first function and its
  // compatible ID give 46, where the second function starts. Its length field is 6 bytes in, at
  // 52.
  PutLe16(subsetOverrun, 10 + 8 + 8 + 20 + 6, 0x200);
  // A property inside a function subset whose end cuts the property.
  Bytes propertyCut = MsOs20Set(MsOs20FunctionSubset(1, guidsProperty));
  // The function subset starts at 10 with its length at 16. The new length of 18 leaves 10 bytes
  // after its 8-byte header, while the property's own length still claims more.
  PutLe16(propertyCut, 10 + 6, 8 + 10);
  // Name length running past the property.
  Bytes nameOverrun = deviceLevel;
  // The property follows the 10-byte set header and the 20-byte compatible ID, so it starts at 30
  // and its name length is at 36.
  PutLe16(nameOverrun, 10 + 20 + 6, 0x400);
  // Data length running past the property.
  Bytes dataOverrun = deviceLevel;
  // The data length field comes right after the name, so its offset depends on the encoded size of
  // the name.
  const std::size_t nameBytes = Utf16Le("DeviceInterfaceGUIDs", true).size();
  PutLe16(dataOverrun, 10 + 20 + 8 + nameBytes, 0x400);

  // DescriptorLengthZero and DescriptorLengthPastSet patch the first descriptor at 10 and the
  // second at 30. A bare set header is valid and gives an empty list, whereas no bytes at all are
  // refused.
  return {
      {"DeviceLevelMultiSz", deviceLevel, std::vector<InterfaceGuid>{{0, kDravmino}}},
      {"CompositeNamesFunctionInterface", composite, std::vector<InterfaceGuid>{{2, kKorvelanix}}},
      {"SingleRegSzWithoutBraces", single, std::vector<InterfaceGuid>{{0, kDravmino}}},
      {"TwoGuidsNameAnyCase", twoGuids,
       std::vector<InterfaceGuid>{{0, kDravmino}, {0, kKorvelanix}}},
      {"OtherPropertyIgnored", otherName, std::vector<InterfaceGuid>{}},
      {"NonStringTypeIgnored", binaryType, std::vector<InterfaceGuid>{}},
      {"HeaderOnly", MsOs20Set({}), std::vector<InterfaceGuid>{}},
      {"GuidValueNotAGuid", badGuid, std::nullopt},
      {"Truncated", Truncated(deviceLevel, 1), std::nullopt},
      {"TruncatedHeader", Truncated(MsOs20Set({}), 1), std::nullopt},
      {"HeaderLengthWrong", WithLe16(deviceLevel, 0, 12), std::nullopt},
      {"NotASetHeader", WithLe16(deviceLevel, 2, 0x04), std::nullopt},
      {"DescriptorLengthZero", WithLe16(deviceLevel, 10, 0), std::nullopt},
      {"DescriptorLengthPastSet", WithLe16(deviceLevel, 10 + 20, 0x300), std::nullopt},
      {"SubsetPastConfiguration", subsetOverrun, std::nullopt},
      {"PropertyCutBySubsetEnd", propertyCut, std::nullopt},
      {"NameLengthPastProperty", nameOverrun, std::nullopt},
      {"DataLengthPastProperty", dataOverrun, std::nullopt},
      {"Empty", Bytes{}, std::nullopt},
  };
}

INSTANTIATE_TEST_SUITE_P(Descriptors, MsOs20SetTest, testing::ValuesIn(SetCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MsOs20Set, ReadsOnlyUpToItsTotalLength) {
  // Bytes after the set (a device answering with more than asked) are not looked at.
  Bytes set = MsOs20SetNaming({kDravminoText});
  // A matching name with an unreadable value: if the parser went on into these bytes, the result
  // would be nullopt, not merely a longer list.
  const Bytes trailing =
      MsOs20RegistryProperty("DeviceInterfaceGUIDs", kRegMultiSz, MultiSz({"garbage"}));
  set.insert(set.end(), trailing.begin(), trailing.end());
  EXPECT_EQ(ParseMsOs20DescriptorSet(set), (std::vector<InterfaceGuid>{{0, kDravmino}}));
}

// ---- MS OS 1.0 ----

struct StringCase {
  const char* name;
  Bytes descriptor;
  std::optional<std::uint8_t> vendorCode;
};

class MsOs10StringTest : public testing::TestWithParam<StringCase> {};

TEST_P(MsOs10StringTest, Parses) {
  EXPECT_EQ(ParseMsOs10String(GetParam().descriptor), GetParam().vendorCode);
}

// The vendor code is byte 16, after two header bytes and seven UTF-16 characters, so a declared
// length of 16 ends just before it. Offset 2 is the first character of the signature.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, MsOs10StringTest,
    testing::Values(StringCase{"Good", MsOs10String(0x44), 0x44},
                    StringCase{"Truncated", Truncated(MsOs10String(0x44), 1), std::nullopt},
                    StringCase{"LengthTooSmall", WithByte(MsOs10String(0x44), 0, 16), std::nullopt},
                    StringCase{"NotAString", WithByte(MsOs10String(0x44), 1, 0x02), std::nullopt},
                    StringCase{"OtherSignature", WithByte(MsOs10String(0x44), 2, 'N'),
                               std::nullopt},
                    StringCase{"Empty", Bytes{}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExtendedCase {
  const char* name;
  Bytes descriptor;
  std::optional<std::vector<Guid>> expected;
};

class ExtendedPropertiesTest : public testing::TestWithParam<ExtendedCase> {};

TEST_P(ExtendedPropertiesTest, Parses) {
  EXPECT_EQ(ParseMsOs10ExtendedProperties(GetParam().descriptor), GetParam().expected);
}

std::vector<ExtendedCase> ExtendedCases() {
  // The unrelated property comes first, so the parser must step over it by its section size to
  // reach the GUID.
  const Bytes good =
      MsOs10ExtendedProperties({{1, "Label", Utf16Le("box", true)},
                                {1, "DeviceInterfaceGUID", Utf16Le(kDravminoText, true)}});
  const Bytes multi = MsOs10ExtendedProperties(
      {{7, "DeviceInterfaceGUIDs", MultiSz({"1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3"})}});
  Bytes countTooHigh = good;
  // The count at offset 8 promises a third section, but the data ends after two.
  PutLe16(countTooHigh, 8, 3);
  Bytes sectionPastEnd = good;
  // The first section starts at 10 with its 32-bit size. It belongs to the unrelated property, so
  // bounds count even for sections whose value is of no interest.
  PutLe32(sectionPastEnd, 10, 0x1000);
  Bytes nameOverrun = good;
  PutLe16(nameOverrun, 10 + 8, 0x400);
  // Offset 4 holds the version and 6 the index, which is 5 for extended properties; index 4 is the
  // compatible ID descriptor and must not be taken for one.
  return {
      {"RegSz", good, std::vector<Guid>{kDravmino}},
      {"RegMultiSz", multi, std::vector<Guid>{kKorvelanix}},
      {"NoProperties", MsOs10ExtendedProperties({}), std::vector<Guid>{}},
      {"Truncated", Truncated(good, 2), std::nullopt},
      {"CountPastData", countTooHigh, std::nullopt},
      {"SectionPastEnd", sectionPastEnd, std::nullopt},
      {"NameLengthPastSection", nameOverrun, std::nullopt},
      {"WrongIndex", WithLe16(good, 6, 4), std::nullopt},
      {"WrongVersion", WithLe16(good, 4, 0x0200), std::nullopt},
      {"Empty", Bytes{}, std::nullopt},
  };
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ExtendedPropertiesTest, testing::ValuesIn(ExtendedCases()),
                         [](const auto& info) { return std::string(info.param.name); });
