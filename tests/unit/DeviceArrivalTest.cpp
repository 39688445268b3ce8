// The arrival trigger of the reader: which arrivals wake it for an attempt. When that attempt
// comes against the one in progress is the reader service's (ReaderServiceTest.cpp).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "device/DeviceArrival.h"
#include "device/DeviceLog.h"
#include "device/ReaderService.h"
#include "tests/support/Fakes.h"

namespace {

using Step = FakeWinUsbCalls::Step;

constexpr Guid kOtherGuid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

ArrivedDevice Named(std::vector<Guid> guids) {
  ArrivedDevice device;
  device.guidsNamed = true;
  device.guids = std::move(guids);
  return device;
}

ArrivedDevice Named(ProductVariant variant) {
  return Named({kOtherGuid, ProfileOf(variant).deviceInterfaceGuid});
}

// A device that names no class, by what its cached descriptors allow.
ArrivedDevice Unnamed(bool hub, bool bosPossible, bool vendorInterface) {
  ArrivedDevice device;
  device.hub = hub;
  device.bosPossible = bosPossible;
  device.vendorInterface = vendorInterface;
  return device;
}

struct ArrivalCase {
  const char* name;
  ArrivedDevice device;
  bool attempts;  // the reader makes an attempt at once
};

void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

const ArrivalCase kArrivals[] = {
    {"OurNamedBoxAttempts", Named(ProductVariant::Dravmino), true},
    {"UnnamedUsb201DeviceMayBeOursAttempts", Unnamed(false, true, false), true},
    {"UnnamedVendorInterfaceMayBeOursAttempts", Unnamed(false, false, true), true},
    {"OtherProductsBoxCostsNothing", Named(ProductVariant::Korvelanix), false},
    {"DeviceNamedWithNoClassesCostsNothing", Named(std::vector<Guid>{}), false},
    {"HubCostsNothing", Unnamed(true, true, true), false},
    {"Usb20DeviceWithoutVendorInterfaceCostsNothing", Unnamed(false, false, false), false},
};

class Arrival : public ::testing::TestWithParam<ArrivalCase> {};

// The reader waits for its retry after a failed attempt; the arrival either wakes it for an
// attempt at once, or costs nothing: no wake-up, nothing of the device touched.
TEST_P(Arrival, WakesTheReaderOnlyForAPossibleBox) {
  const ArrivalCase& c = GetParam();
  TestContext t(ProductVariant::Dravmino);
  t.device.failAt = Step::kEnumFirstInterface;
  ReaderService reader(t.ctx);
  t.ctx.reader = &reader;
  ASSERT_TRUE(reader.Start());
  ASSERT_TRUE(t.threads.WaitForWaits(1, std::chrono::seconds(20)));
  const std::size_t entries = t.device.calls.Size();

  OnDeviceArrival(t.ctx, c.device);

  EXPECT_EQ(t.threads.Raises(), c.attempts ? 1 : 0);
  if (c.attempts) {
    ASSERT_TRUE(t.threads.WaitForWaits(2, std::chrono::seconds(20)));
    EXPECT_EQ(t.device.calls.Count("GetPresentInterfaces"), 2);
  } else {
    reader.Stop();
    EXPECT_EQ(t.device.calls.Size(), entries);
  }
}

INSTANTIATE_TEST_SUITE_P(DeviceArrival, Arrival, ::testing::ValuesIn(kArrivals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceArrival, WithoutAReaderOrAfterItsStopNothingHappens) {
  TestContext t(ProductVariant::Dravmino);
  OnDeviceArrival(t.ctx, Named(ProductVariant::Dravmino));  // no reader yet
  ReaderService reader(t.ctx);
  t.ctx.reader = &reader;
  reader.Stop();
  OnDeviceArrival(t.ctx, Named(ProductVariant::Dravmino));
  EXPECT_EQ(t.threads.starts.load(), 0);
  EXPECT_TRUE(t.device.calls.Entries().empty());
}

}  // namespace
