#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

// A sysfs and /dev tree in a temporary folder (umockdev). A process that runs with the
// preload library and UMOCKDEV_DIR (see ChildEnvironment) sees only the emulated devices.
class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  UMockdevTestbed* Get() const { return m_testbed; }
  // Where the emulated /sys and /dev live.
  const std::string& RootDir() const { return m_root; }
  // LD_PRELOAD and UMOCKDEV_DIR for a process under test.
  std::vector<std::pair<std::string, std::string>> ChildEnvironment() const;

 private:
  UMockdevTestbed* m_testbed;
  std::string m_root;
};

// One switch box on the emulated bus: a full-speed device with one interface (number 0,
// vendor-specific unless told otherwise) and an interrupt-IN endpoint 0x81 of 8 bytes (or
// `reportBytes`). By
// default it is a USB 2.01 device whose BOS carries the MS OS 2.0 platform capability and whose
// descriptor set names `interfaceGuid`; it can instead name it through MS OS 1.0 extended
// properties (USB 2.00) or not at all, and it can carry the udev property. Its usbfs node is
// served by an ioctl handler in this process: descriptor requests, claim and release, and
// interrupt URBs that complete with the reports given to SendReport.
//
// Its node behaves as usbfs does for the URBs of an open file: a blocking reap sleeps until one
// of them completes (or the device goes), a non-blocking one fails with EAGAIN while none has,
// and the node polls writable (POLLOUT) while a completed URB waits to be reaped, and not
// otherwise: the node is a pipe that the box keeps full while nothing waits and empties when
// something does. Two differences remain: usbfs keeps that state per open file, where the pipe
// is shared by the node's opens; and after a disconnect usbfs also raises POLLERR and POLLHUP,
// which a pipe that its opener both reads and writes cannot. Without them a host learns of the
// unplug as it does on usbfs without those events: from the URBs pending at the unplug, which
// complete with ESHUTDOWN, and from every later request, which fails with ENODEV.
//
// It fails as the kernel and a real device do when told to: a report longer than the read's
// buffer ends that read with EOVERFLOW (the buffer filled), an unanswered control request is
// never completed (the host's time-out ends it, by discarding the URB), a claim can be refused
// with an errno, a request after an unplug fails with ENODEV, and the node can appear before
// its permissions allow an open.
class EmulatedSwitchBox {
 public:
  enum class Naming { kMsOs20, kMsOs10, kNone };
  struct Config {
    std::string interfaceGuid;
    std::uint8_t bus = 1;
    std::uint8_t address = 2;
    std::uint8_t port = 2;
    Naming naming = Naming::kMsOs20;
    bool vendorInterface = true;  // false: a HID-class interface
    std::string udevGuid = {};    // the udev property's value; empty: no property
    std::string speed = "12";     // sysfs "speed" in Mbit/s: 1.5, 12, 480, 5000...
    std::uint16_t vendorId = 0x1209;
    std::uint16_t productId = 0x5701;
    std::uint16_t reportBytes = 8;  // the interrupt-IN endpoint's maximum packet size
    // The node's mode when it appears (before a udev rule would set it right); nothing: as
    // umockdev makes it.
    std::optional<unsigned> nodeMode = {};
    // A kernel driver bound to the interface that cannot be detached; empty: none.
    std::string kernelDriver = {};
    // The descriptors of a second configuration (its configuration descriptor first), as the
    // device gives them after the first's; the first stays the active one. Empty: one
    // configuration.
    std::vector<std::uint8_t> secondConfiguration = {};
  };

  EmulatedSwitchBox(UsbTestbed& testbed, Config config);
  ~EmulatedSwitchBox();
  EmulatedSwitchBox(const EmulatedSwitchBox&) = delete;
  EmulatedSwitchBox& operator=(const EmulatedSwitchBox&) = delete;

  // Adds the device to sysfs and /dev and announces it; a no-op while plugged.
  void Plug();
  // Fails the pending reads as the kernel does on a disconnect, announces the removal and
  // takes the device out of sysfs and /dev.
  void Unplug();
  bool Plugged() const { return m_plugged; }

  // Queues one interrupt-IN report; it completes the pending read, or the next one.
  void SendReport(std::vector<std::uint8_t> report);
  // True while the host has an interrupt-IN read pending (a reader is waiting).
  bool ReadPending();
  // Reports given to SendReport that no read has taken yet.
  std::size_t QueuedReports();
  // Blocking reaps that sleep in the box, waiting for a URB to complete.
  std::size_t SleepingReaps();

  // While false, control requests are left without an answer, as by a device that is still
  // starting up; the host's time-out ends each of them.
  void AnswerControlRequests(bool answer);
  // While not 0, claiming the interface fails with this errno (EBUSY: another program holds
  // it).
  void RefuseClaims(int error);
  // Sets the node's mode, as a udev rule does after the node appeared.
  void SetNodeMode(unsigned mode);

  // How often the host opened the device node, tried to claim the interface, and asked for the
  // descriptor naming the GUID (MS OS 2.0 set or MS OS 1.0 extended properties).
  int OpenCount();
  int ClaimCount();
  int DescriptorSetRequests();
  // Every control request, answered or stalled.
  int ControlRequests();

  const std::string& SysfsPath() const { return m_sysfsPath; }
  // "/dev/bus/usb/BBB/DDD" as the host sees it; the file lies under the testbed's root.
  const std::string& Devnode() const { return m_devnode; }

 private:
  struct PendingUrb {
    UMockdevIoctlClient* client;  // owned reference: the open file that submitted it
    UMockdevIoctlData* urb;       // owned reference
    UMockdevIoctlData* buffer;    // owned reference
  };
  // What the handler's signals reach the box through. The handler outlives the box (a program
  // may still hold the node open when a test ends), so the link does too and is cut when the
  // box goes; from then on every request fails as on a vanished device.
  struct HandlerLink;

  static int HandleIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* link);
  static void ClientConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* link);
  static void ClientVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* link);
  static void Release(PendingUrb& pending);
  struct BlockedReap {
    UMockdevIoctlClient* client;  // owned reference, waiting in a blocking USBDEVFS_REAPURB
    UMockdevIoctlData* slot;      // owned reference: where the reaped URB's address goes
  };
  // Like closing the file: the URBs this client submitted are dropped, reaped by nobody.
  void DropUrbsOf(UMockdevIoctlClient* client);
  bool Ioctl(UMockdevIoctlClient* client);
  void SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  // Answers a control URB in place; the URB status (0 or a negative errno).
  int AnswerControl(std::uint8_t* data, int length, int& actual);
  void CompleteReadsLocked();
  // Hands a waiting blocking reap the first URB its client may reap; after a disconnect, one
  // with nothing left to reap fails with ENODEV, as usbfs does. Then sets the node's readiness.
  void WakeReapersLocked();
  // The node polls writable while a completed URB waits.
  void SetReadinessLocked();
  // Makes the node a pipe of the mode the node had, for SetReadinessLocked to fill and empty.
  void MakeNodeAPipe();
  // Lets the pipe go (full: the opens that still hold it see nothing more complete).
  void ReleasePipe();

  UsbTestbed& m_testbed;
  Config m_config;
  std::string m_devnode;
  std::string m_sysfsPath;
  bool m_plugged = false;
  UMockdevIoctlBase* m_handler = nullptr;
  HandlerLink* m_link = nullptr;  // owned by m_handler
  int m_pipe = -1;                // the node's pipe, read and written by the box

  std::mutex m_mutex;
  bool m_disconnected = false;
  std::deque<std::vector<std::uint8_t>> m_reports;
  std::vector<PendingUrb> m_waiting;     // interrupt-IN URBs without data yet
  std::vector<PendingUrb> m_reapable;    // completed URBs for the host to reap
  std::vector<PendingUrb> m_unanswered;  // control URBs left without an answer
  std::vector<BlockedReap> m_blockedReaps;
  bool m_answerControl = true;
  int m_claimError = 0;
  int m_opens = 0;
  int m_claims = 0;
  int m_setRequests = 0;
  int m_controlRequests = 0;
};

// The emulation needs the umockdev preload library in this process too (its uevents and
// device removals go through the emulated /sys). Call first in main(): restarts the program
// with the library preloaded unless it already is; returns only when it is.
void EnsureUmockdevPreload(char** argv);
// LD_PRELOAD for a process under the emulation: the umockdev library, after the sanitizer
// runtime when this process has one.
std::string UmockdevPreloadList();
