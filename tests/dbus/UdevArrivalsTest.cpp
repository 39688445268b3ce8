// What the arrival monitor reads from a device's cached descriptors, without opening it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/usb/UdevArrivals.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An 18-byte device descriptor; the USB version is stored low byte first, so 0x0201 becomes 01,
// 02.
Bytes Device(std::uint16_t bcdUsb, std::uint8_t deviceClass) {
  return {18,
          1,
          static_cast<std::uint8_t>(bcdUsb),
          static_cast<std::uint8_t>(bcdUsb >> 8),
          deviceClass,
          0,
          0,
          64,
          0x09,
          0x12,
          0x01,
          0x57,
          0,
          1,
          1,
          2,
          3,
          1};
}

// A 9-byte configuration header, then 9 bytes of interface and 7 of endpoint for each class given.
// The total length goes in last, once it is known: 25 for one interface, 41 for two. Only its low
// byte is set, which is enough up to 15 interfaces (249 bytes).
Bytes Config(std::vector<std::uint8_t> interfaceClasses) {
  Bytes c = {9, 2, 0, 0, static_cast<std::uint8_t>(interfaceClasses.size()), 1, 0, 0x80, 50};
  std::uint8_t number = 0;
  for (std::uint8_t cls : interfaceClasses) {
    const Bytes iface = {9, 4, number++, 0, 1, cls, 0, 0, 0};
    const Bytes endpoint = {7, 5, 0x81, 3, 8, 0, 10};
    c.insert(c.end(), iface.begin(), iface.end());
    c.insert(c.end(), endpoint.begin(), endpoint.end());
  }
  c[2] = static_cast<std::uint8_t>(c.size());
  return c;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct DescriptorCase {
  const char* name;
  Bytes descriptors;
  bool hub;
  bool bosPossible;
  bool vendorInterface;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

// The versions lie on both sides of the BOS limit: 0x0110 and 0x0200 expect none, 0x0201 and above
// allow one. The truncated record announces 25 bytes but holds 11, ending before the interface's
// class. In the last case 0xFF stands where an interface's class would be, so a walk that went
// past the zero length would report a vendor interface.
const DescriptorCase kCases[] = {
    {"SwitchBoxUsb201Vendor", Join(Device(0x0201, 0), Config({0xFF})), false, true, true},
    {"MouseUsb200Hid", Join(Device(0x0200, 0), Config({0x03})), false, false, false},
    {"CompositeWithVendorSecond", Join(Device(0x0110, 0), Config({0x03, 0xFF})), false, false,
     true},
    {"Hub", Join(Device(0x0210, 9), Config({0x09})), true, true, false},
    {"Usb300Storage", Join(Device(0x0300, 0), Config({0x08})), false, true, false},
    // A record cut inside the configuration: what was read counts, nothing past the end.
    {"TruncatedConfiguration", Join(Device(0x0200, 0), Bytes{9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4}),
     false, false, false},
    {"ZeroLengthDescriptorStopsTheWalk", Join(Device(0x0200, 0), Bytes{0, 4, 0, 0, 1, 0xFF}), false,
     false, false},
};

class Summary : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(Summary, TellsWhatTheCachedDescriptorsAllow) {
  const DescriptorCase& c = GetParam();
  ArrivedDevice device;
  SummariseUsbDescriptors(c.descriptors, device);
  EXPECT_EQ(device.hub, c.hub);
  EXPECT_EQ(device.bosPossible, c.bosPossible);
  EXPECT_EQ(device.vendorInterface, c.vendorInterface);
  EXPECT_FALSE(device.guidsNamed);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(UdevArrivals, Summary, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a readable device descriptor nothing is ruled out: the device may be ours.
TEST(UdevArrivals, UnreadableDescriptorsRuleNothingOut) {
  // Nothing at all, a descriptor cut after 4 of its 18 bytes, and full length but all zeros, so
  // without a valid length or type.
  for (const Bytes& bytes : {Bytes{}, Bytes{18, 1, 0, 2}, Bytes(18, 0)}) {
    ArrivedDevice device;
    SummariseUsbDescriptors(bytes, device);
    EXPECT_FALSE(device.hub);
    EXPECT_TRUE(device.bosPossible);
    EXPECT_TRUE(device.vendorInterface);
  }
}

}  // namespace
