#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/DebugOutput.h"
#include "platform/DevicePort.h"
#include "platform/linux/usb/UsbIdentification.h"

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

// The switch box over libusb-1.0. Which devices name the GUID is UsbIdentifier's business (see
// UsbIdentification.h).
//
// - Open takes the first present interface named by the GUID, in bus and port order, opens its
//   device and claims the interface (a bound kernel driver is detached while it is claimed),
//   and takes the interrupt-IN endpoint of its alternate setting 0 (the last one, as far as the
//   endpoints go before an isochronous one) for the reads.
// - A read is one libusb interrupt transfer, allocated at the open and submitted again for each
//   read; the read waits in libusb_handle_events_completed until its callback has run. Only
//   libusb touches the device's file: whichever thread handles the context's events completes
//   the transfer, and nothing of the adapter's is allocated per report (libusb allocates its
//   own request record per submission). A transfer is in flight only inside Read, which
//   returns only after its callback ran (an unplug ends it with NO_DEVICE, Cancel and a
//   failure of the event handling cancel it first), so no close ever meets one.
// - Transfer statuses and libusb's error codes mean what LibusbErrors.h says. The system texts
//   are libusb's or the system's; a refused open or claim and a failed libusb start also leave
//   a note that says what failed and what to do.
//
// Open, Read and Close on the reader thread; Cancel on any thread. The libusb context is the
// adapter's own, created at the first open, or one the caller made and keeps: other threads may
// then handle that context's events too, as libusb allows.
class LibusbDeviceAccess final : public DevicePort {
 public:
  // `log` (the program's log; null: the set-up command's terminal) takes what the lookup says
  // about a device outside the device log's failures (see UsbIdentifier).
  explicit LibusbDeviceAccess(UsbIdentifier::Clock clock = &std::chrono::steady_clock::now,
                              DebugOutput* log = nullptr);
  // Works on `context`, which stays the caller's and must outlive this object.
  LibusbDeviceAccess(libusb_context* context, UsbIdentifier::Clock clock,
                     DebugOutput* log = nullptr);
  ~LibusbDeviceAccess() override;
  LibusbDeviceAccess(const LibusbDeviceAccess&) = delete;
  LibusbDeviceAccess& operator=(const LibusbDeviceAccess&) = delete;

  OpenResult Open(const Guid& guid) override;
  ReadResult Read(std::span<std::uint8_t> buffer) override;
  void Cancel() override;
  void Close() override;

  // How many times a device has been opened to read its descriptors. For the tests of the
  // rules "ask each device once" and "ask a refused device again only once its node changed":
  // an open that the node's permissions refuse leaves no trace on the device, so this count
  // is the only place where such an attempt shows.
  unsigned DescriptorProbeCount() const;

 private:
  bool EnsureContext(OpenResult& result);
  // Claims the interface of the opened device and finds its report pipe.
  bool Claim(const InterfaceLocation& location, OpenResult& result);

  UsbIdentifier::Clock m_clock;
  DebugOutput* m_log;
  libusb_context* m_context = nullptr;
  bool m_ownsContext = true;
  std::unique_ptr<UsbIdentifier> m_identifier;

  // The open connection (reader thread).
  libusb_device_handle* m_handle = nullptr;
  std::uint8_t m_interface = 0;
  bool m_claimed = false;
  std::uint8_t m_reportPipe = 0;
  // The packet size of the last open that found a report pipe.
  std::uint16_t m_reportLength = 0;

  // Read against Cancel: the one transfer, whether it is in flight, whether Cancel came.
  std::mutex m_mutex;
  libusb_transfer* m_transfer = nullptr;
  bool m_inFlight = false;
  bool m_cancelled = false;
};
