// The emulated box's node against the usbfs requests that libusb makes: what each one returns
// and when the node polls writable, as the kernel's usbfs does, failures included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kGuidText = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";

// Whether the node polls writable within `timeoutMs` (0: right now).
bool Writable(int fd, int timeoutMs) {
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLOUT) != 0;
}

// The request's result, and errno when it failed (0 when it did not).
struct Result {
  int value;
  int error;
  bool operator==(const Result&) const = default;
};
template <typename Arg>
Result Request(int fd, unsigned long request, Arg arg) {
  errno = 0;
  const int value = ioctl(fd, request, arg);
  return {value, value < 0 ? errno : 0};
}

class EmulatedNode : public testing::Test {
 protected:
  void Plug(EmulatedSwitchBox::Config config = {kGuidText}) {
    m_box = std::make_unique<EmulatedSwitchBox>(m_testbed, std::move(config));
    m_box->Plug();
    // Through the umockdev preload library, as libusb opens it.
    m_fd = open(m_box->Devnode().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(m_fd, 0) << m_box->Devnode();
  }
  void TearDown() override {
    if (m_fd >= 0) close(m_fd);
  }
  // An interrupt-IN read of `bytes` bytes.
  usbdevfs_urb InterruptUrb(std::uint8_t* buffer, int bytes) {
    usbdevfs_urb urb{};
    urb.type = USBDEVFS_URB_TYPE_INTERRUPT;
    urb.endpoint = 0x81;
    urb.buffer = buffer;
    urb.buffer_length = bytes;
    return urb;
  }
  Result ReapNow(void*& reaped) { return Request(m_fd, USBDEVFS_REAPURBNDELAY, &reaped); }

  UsbTestbed m_testbed;
  std::unique_ptr<EmulatedSwitchBox> m_box;
  int m_fd = -1;
};

TEST_F(EmulatedNode, PollsWritableExactlyWhileACompletedUrbWaitsToBeReaped) {
  Plug();
  std::uint8_t buffer[8] = {};
  usbdevfs_urb urb = InterruptUrb(buffer, 8);
  void* reaped = nullptr;
  EXPECT_FALSE(Writable(m_fd, 0));
  EXPECT_EQ(ReapNow(reaped), (Result{-1, EAGAIN}));

  ASSERT_EQ(Request(m_fd, USBDEVFS_SUBMITURB, &urb), (Result{0, 0}));
  ASSERT_TRUE(m_box->ReadPending());
  EXPECT_FALSE(Writable(m_fd, 0));  // submitted, nothing arrived yet
  EXPECT_EQ(ReapNow(reaped), (Result{-1, EAGAIN}));

  m_box->SendReport({0x00, 0x00, 0x05});
  EXPECT_TRUE(Writable(m_fd, 5000));
  ASSERT_EQ(ReapNow(reaped), (Result{0, 0}));
  EXPECT_EQ(reaped, &urb);
  EXPECT_EQ(urb.status, 0);
  EXPECT_EQ(urb.actual_length, 3);
  EXPECT_EQ(buffer[2], 0x05);
  // Reaped: nothing waits any more.
  EXPECT_FALSE(Writable(m_fd, 0));
  EXPECT_EQ(ReapNow(reaped), (Result{-1, EAGAIN}));
}

TEST_F(EmulatedNode, BlockingReapSleepsUntilItsUrbCompletes) {
  Plug();
  std::uint8_t buffer[8] = {};
  usbdevfs_urb urb = InterruptUrb(buffer, 8);
  ASSERT_EQ(Request(m_fd, USBDEVFS_SUBMITURB, &urb), (Result{0, 0}));
  auto reap = std::async(std::launch::async, [&] {
    void* reaped = nullptr;
    const Result result = Request(m_fd, USBDEVFS_REAPURB, &reaped);
    return std::make_pair(result, reaped);
  });
  ASSERT_TRUE(WaitUntil([&] { return m_box->SleepingReaps() == 1; }, 5s));
  EXPECT_EQ(reap.wait_for(0s), std::future_status::timeout);
  m_box->SendReport({0x01});
  ASSERT_EQ(reap.wait_for(5s), std::future_status::ready);
  const auto [result, reaped] = reap.get();
  EXPECT_EQ(result, (Result{0, 0}));
  EXPECT_EQ(reaped, &urb);
  EXPECT_EQ(urb.actual_length, 1);
}

TEST_F(EmulatedNode, UnplugEndsPendingUrbsAndEveryLaterRequestFailsWithEnodev) {
  Plug();
  std::uint8_t buffer[8] = {};
  usbdevfs_urb urb = InterruptUrb(buffer, 8);
  ASSERT_EQ(Request(m_fd, USBDEVFS_SUBMITURB, &urb), (Result{0, 0}));
  m_box->Unplug();

  // The pending read is still reaped after the disconnect, ended by it.
  EXPECT_TRUE(Writable(m_fd, 5000));
  void* reaped = nullptr;
  ASSERT_EQ(ReapNow(reaped), (Result{0, 0}));
  EXPECT_EQ(reaped, &urb);
  EXPECT_EQ(urb.status, -ESHUTDOWN);
  EXPECT_FALSE(Writable(m_fd, 0));
  // Then nothing is left: reaps, blocking or not, and new requests fail.
  EXPECT_EQ(ReapNow(reaped), (Result{-1, ENODEV}));
  EXPECT_EQ(Request(m_fd, USBDEVFS_REAPURB, &reaped), (Result{-1, ENODEV}));
  EXPECT_EQ(Request(m_fd, USBDEVFS_SUBMITURB, &urb), (Result{-1, ENODEV}));
  unsigned interface = 0;
  EXPECT_EQ(Request(m_fd, USBDEVFS_CLAIMINTERFACE, &interface), (Result{-1, ENODEV}));
}

TEST_F(EmulatedNode, PacketLongerThanTheBufferFillsItAndEndsTheUrbWithEoverflow) {
  Plug();
  std::uint8_t buffer[8] = {};
  usbdevfs_urb urb = InterruptUrb(buffer, 4);
  ASSERT_EQ(Request(m_fd, USBDEVFS_SUBMITURB, &urb), (Result{0, 0}));
  m_box->SendReport({1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(Writable(m_fd, 5000));
  void* reaped = nullptr;
  ASSERT_EQ(ReapNow(reaped), (Result{0, 0}));
  EXPECT_EQ(urb.status, -EOVERFLOW);
  EXPECT_EQ(urb.actual_length, 4);
  EXPECT_EQ(buffer[3], 4);
  EXPECT_EQ(buffer[4], 0);  // never past the URB's length
}

TEST_F(EmulatedNode, UnansweredControlRequestWaitsUntilTheHostDiscardsIt) {
  Plug();
  m_box->AnswerControlRequests(false);
  // GET_DESCRIPTOR (device), 18 bytes.
  std::uint8_t setup[8 + 18] = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 18, 0};
  usbdevfs_urb urb{};
  urb.type = USBDEVFS_URB_TYPE_CONTROL;
  urb.endpoint = 0;
  urb.buffer = setup;
  urb.buffer_length = sizeof setup;
  ASSERT_EQ(Request(m_fd, USBDEVFS_SUBMITURB, &urb), (Result{0, 0}));
  ASSERT_EQ(m_box->ControlRequests(), 1);
  EXPECT_FALSE(Writable(m_fd, 0));

  // The host's time-out: it discards the URB, which then completes as killed.
  ASSERT_EQ(Request(m_fd, USBDEVFS_DISCARDURB, &urb), (Result{0, 0}));
  EXPECT_TRUE(Writable(m_fd, 5000));
  void* reaped = nullptr;
  ASSERT_EQ(ReapNow(reaped), (Result{0, 0}));
  EXPECT_EQ(reaped, &urb);
  EXPECT_EQ(urb.status, -ENOENT);
  // A URB that is no longer pending cannot be discarded.
  EXPECT_EQ(Request(m_fd, USBDEVFS_DISCARDURB, &urb), (Result{-1, EINVAL}));
}

TEST_F(EmulatedNode, ClaimIsRefusedWithTheErrorItIsToldAndTakenOnceAllowed) {
  Plug();
  m_box->RefuseClaims(EBUSY);
  unsigned interface = 0;
  EXPECT_EQ(Request(m_fd, USBDEVFS_CLAIMINTERFACE, &interface), (Result{-1, EBUSY}));
  m_box->RefuseClaims(0);
  EXPECT_EQ(Request(m_fd, USBDEVFS_CLAIMINTERFACE, &interface), (Result{0, 0}));
  EXPECT_EQ(m_box->ClaimCount(), 2);
}

}  // namespace
