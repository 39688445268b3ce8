// The adapter's reads on a libusb context that other code shares: only libusb touches the
// device's file, so another thread that handles the context's events completes the adapter's
// transfers instead of tripping over them.
#include <gtest/gtest.h>

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/DebugOutput.h"
#include "platform/linux/usb/LibusbDeviceAccess.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kGuidText = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";
constexpr Guid kGuid = {
    0x6994685B, 0xE45C, 0x41DB, {0x8F, 0x3B, 0x2C, 0xEE, 0xF4, 0x75, 0x94, 0xF4}};

// Handles the context's events on a thread of its own for as long as it lives.
class EventThread {
 public:
  explicit EventThread(libusb_context* context)
      : m_thread([this, context] {
          while (!m_stop.load()) {
            timeval wait{0, 20 * 1000};
            libusb_handle_events_timeout_completed(context, &wait, nullptr);
          }
        }) {}
  ~EventThread() {
    m_stop.store(true);
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class SharedContext : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(libusb_init(&m_context), 0);
    m_device = std::make_unique<LibusbDeviceAccess>(m_context, &std::chrono::steady_clock::now);
  }
  void TearDown() override {
    m_device.reset();
    if (m_context != nullptr) libusb_exit(m_context);
  }

  // A read on a thread of its own: its outcome, the bytes and the failure's text.
  struct Read {
    DevicePort::ReadOutcome outcome;
    std::vector<std::uint8_t> bytes;
    std::optional<std::u16string> error;
  };
  std::future<Read> StartRead() {
    return std::async(std::launch::async, [this] {
      std::uint8_t buffer[8] = {};
      const DevicePort::ReadResult read = m_device->Read(buffer);
      return Read{read.outcome, {buffer, buffer + read.length}, read.systemText};
    });
  }

  UsbTestbed m_testbed;
  libusb_context* m_context = nullptr;
  std::unique_ptr<LibusbDeviceAccess> m_device;
};

TEST_F(SharedContext, ReadsCompleteAndEndWhileAnotherThreadHandlesTheEvents) {
  EmulatedSwitchBox box(m_testbed, {kGuidText});
  box.Plug();
  ASSERT_TRUE(m_device->Open(kGuid).opened);
  {
    EventThread events(m_context);
    for (std::uint8_t n = 1; n <= 3; ++n) {
      SCOPED_TRACE(static_cast<int>(n));
      auto read = StartRead();
      ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));
      box.SendReport({0x00, 0x00, n});
      ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
      const Read done = read.get();
      EXPECT_EQ(done.outcome, DevicePort::ReadOutcome::kReport);
      EXPECT_EQ(done.bytes, (std::vector<std::uint8_t>{0x00, 0x00, n}));
    }

    // A read that waits while the box goes is ended by the unplug, and the port closes.
    auto read = StartRead();
    ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));
    box.Unplug();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    const Read done = read.get();
    EXPECT_EQ(done.outcome, DevicePort::ReadOutcome::kFailed);
    EXPECT_EQ(done.error, u"No such device (it may have been disconnected)");
    m_device->Close();
  }
}

// The same box read again after a replug, through the same shared context.
TEST_F(SharedContext, ReadsAgainAfterAReplug) {
  EmulatedSwitchBox box(m_testbed, {kGuidText});
  box.Plug();
  EventThread events(m_context);
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    ASSERT_TRUE(m_device->Open(kGuid).opened);
    auto read = StartRead();
    ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));
    box.SendReport({0x00, 0x00, 0x01});
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(read.get().outcome, DevicePort::ReadOutcome::kReport);
    box.Unplug();
    m_device->Close();
    box.Plug();
  }
}

}  // namespace
