/*
 * Emulates a USB switch box on a umockdev testbed, so that a real program can find it through
 * sysfs and udev and talk to it with usbfs ioctls. Plug writes the device record and attaches an
 * ioctl handler. Ioctl then sends submitted URBs to one of three lists: waiting for a report, left
 * unanswered, or ready to reap. SendReport and Unplug move URBs to the reapable list, and
 * WakeReapersLocked hands them to the client that submitted them. m_mutex guards these lists and
 * is taken after the handler link's mutex. The functions at the end get the umockdev library
 * preloaded into the tests and their children.
 */
#include "tests/usb/EmulatedSwitchBox.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <link.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/usb/UsbDescriptors.h"
#include "tests/support/UsbDescriptorBuilder.h"

using namespace usbtest;

namespace {

// Announced in the Microsoft OS descriptors and expected back as the request byte in
// AnswerControl, so both must use this constant.
constexpr std::uint8_t kVendorCode = 0x20;
// Bit 7 is the IN direction and the low bits are the number: endpoint 1, IN. SubmitUrb takes
// interrupt transfers on this address only.
constexpr std::uint8_t kInterruptIn = 0x81;

// Fills the 18-byte device descriptor by offset: USB version at 2, vendor at 8, product at 10. The
// fixed bytes 0x00, 0x01 at 12 are device release 1.00, which the record in Plug repeats as the
// "/100" of PRODUCT.
Bytes DeviceDescriptor(const EmulatedSwitchBox::Config& config) {
  Bytes d = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 1};
  // BOS descriptors exist from USB 2.01 on.
  PutLe16(d, 2, config.naming == EmulatedSwitchBox::Naming::kMsOs20 ? 0x0201 : 0x0200);
  PutLe16(d, 8, config.vendorId);
  PutLe16(d, 10, config.productId);
  return d;
}

// The host gets these bytes from the sysfs record only; AnswerControl does not serve them. Class
// 0xFF is vendor specific, 0x03 is HID.
Bytes ConfigurationDescriptor(const EmulatedSwitchBox::Config& config) {
  const std::uint8_t interfaceClass = config.vendorInterface ? 0xFF : 0x03;
  Bytes d = {9, 0x02, 0, 0, 1, 1, 0, 0x80, 50,
             // interface 0 with one endpoint
             9, 0x04, 0, 0, 1, interfaceClass, 0x00, 0x00, 0,
             // interrupt-IN 0x81, reportBytes bytes, every 10 ms
             7, 0x05, kInterruptIn, 0x03, 0, 0, 10};
  // The total length covers all three descriptors: 9 + 9 + 7 = 25. It is taken from the vector, so
  // it follows when a descriptor is added.
  PutLe16(d, 2, static_cast<std::uint16_t>(d.size()));
  // The endpoint descriptor starts at 9 + 9 = 18 and its packet size is 4 bytes in, hence 22. The
  // offset must move with whatever is inserted before it.
  PutLe16(d, 22, config.reportBytes);
  return d;
}

// Two lowercase digits per byte without separators, the form that the "H:" line of a umockdev
// record takes: {0x12, 0x01} gives "1201".
std::string Hex(const Bytes& bytes) {
  std::string text;
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

// The format must take exactly one unsigned; what exceeds 15 characters is cut off. 4 with "%03u"
// gives "004".
std::string Number(unsigned value, const char* format) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// ---- UsbTestbed ----

UsbTestbed::UsbTestbed() : m_testbed(umockdev_testbed_new()) {
  // umockdev returns a newly allocated string, so it is copied and then freed.
  gchar* root = umockdev_testbed_get_root_dir(m_testbed);
  m_root = root;
  g_free(root);
}

UsbTestbed::~UsbTestbed() { g_object_unref(m_testbed); }

// A child needs both: the preload library redirects its device and sysfs access, and UMOCKDEV_DIR
// tells that library which testbed to use.
std::vector<std::pair<std::string, std::string>> UsbTestbed::ChildEnvironment() const {
  return {{"LD_PRELOAD", UmockdevPreloadList()}, {"UMOCKDEV_DIR", m_root}};
}

// ---- EmulatedSwitchBox ----

struct EmulatedSwitchBox::HandlerLink {
  std::mutex mutex;  // held for each whole request, so the box cannot go in the middle of one
  // Null once the box is gone or has been plugged again. Read and written only under the mutex
  // above, which is taken before the box's m_mutex, never after it.
  EmulatedSwitchBox* box;
};

EmulatedSwitchBox::EmulatedSwitchBox(UsbTestbed& testbed, Config config)
    : m_testbed(testbed), m_config(std::move(config)) {
  // The numbers are padded to three digits as in the real tree: bus 1, address 4 gives
  // /dev/bus/usb/001/004.
  m_devnode =
      "/dev/bus/usb/" + Number(m_config.bus, "%03u") + "/" + Number(m_config.address, "%03u");
}

EmulatedSwitchBox::~EmulatedSwitchBox() {
  // A program can still hold the node open and keep reaping: from here its requests fail as
  // on a vanished device instead of reaching a box that is gone.
  if (m_link != nullptr) {
    // Waits for a request in progress to finish. The lock must be released before the handler is
    // unreferenced below, because the link may be deleted with it.
    std::lock_guard lock(m_link->mutex);
    m_link->box = nullptr;
  }
  // Ends the outstanding transfers and wakes the sleeping reaps. The steps below also cover a box
  // that was never plugged or is already unplugged, and drop URBs nobody reaped.
  if (m_plugged) Unplug();
  std::lock_guard lock(m_mutex);
  m_disconnected = true;
  WakeReapersLocked();  // the box is gone for whoever still waits
  for (std::vector<PendingUrb>* list : {&m_waiting, &m_reapable, &m_unanswered}) {
    for (PendingUrb& pending : *list) Release(pending);
    list->clear();
  }
  ReleasePipe();
  // The testbed keeps the handler attached (and with it the link) for the clients still open.
  if (m_handler != nullptr) g_object_unref(m_handler);
}

// Gives back the three references taken in SubmitUrb. Copies of a PendingUrb share them, so moving
// one between lists takes no new reference, and Release must run exactly once, when the URB leaves
// the last list.
void EmulatedSwitchBox::Release(PendingUrb& pending) {
  g_object_unref(pending.buffer);
  g_object_unref(pending.urb);
  g_object_unref(pending.client);
}

// Forgets everything of a client that closed the node. Its sleeping reaps are dropped without an
// answer, as nobody is left to receive one.
void EmulatedSwitchBox::DropUrbsOf(UMockdevIoctlClient* client) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_blockedReaps, [&](BlockedReap& reap) {
    if (reap.client != client) return false;
    g_object_unref(reap.slot);
    g_object_unref(reap.client);
    return true;
  });
  for (std::vector<PendingUrb>* list : {&m_waiting, &m_reapable, &m_unanswered}) {
    std::erase_if(*list, [&](PendingUrb& pending) {
      if (pending.client != client) return false;
      Release(pending);
      return true;
    });
  }
  // The client's URBs may have been the last reapable ones, in which case the node must stop
  // signalling.
  SetReadinessLocked();
}

// Replaces the node that umockdev created with a FIFO, so that poll on it can be steered. usbfs
// reports a reapable URB as "writable", and a FIFO is writable exactly while it has room. The
// final chmod restores the old permissions, which mkfifo would have cut by the umask.
void EmulatedSwitchBox::MakeNodeAPipe() {
  const std::string node = m_testbed.RootDir() + m_devnode;
  struct stat status {};
  if (stat(node.c_str(), &status) != 0 || unlink(node.c_str()) != 0 ||
      mkfifo(node.c_str(), 0600) != 0 || chmod(node.c_str(), status.st_mode & 07777) != 0) {
    throw std::runtime_error("cannot make " + node + " a pipe");
  }
  // O_RDWR lets the open succeed without a peer and keeps both ends of the FIFO alive. O_NONBLOCK
  // is what ends the loops in SetReadinessLocked.
  m_pipe = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (m_pipe < 0) throw std::runtime_error("cannot open the pipe " + node);
  // One page: one write fills it. (A larger pipe is filled all the same, page by page.)
  fcntl(m_pipe, F_SETPIPE_SZ, 4096);
}

// Makes the node writable for poll while a URB can be reaped, and not writable otherwise. The
// caller holds m_mutex and calls this after each change to m_reapable, or through
// WakeReapersLocked.
void EmulatedSwitchBox::SetReadinessLocked() {
  if (m_pipe < 0) return;
  // Whole pages only, so that a full pipe has no room left for any write.
  static char page[4096];
  if (!m_reapable.empty()) {
    // Emptying the pipe gives it room, so poll reports the node writable. The read on an empty
    // pipe fails with EAGAIN and ends the loop.
    while (read(m_pipe, page, sizeof page) > 0) {
    }
  } else {
    // Filling takes the room away. With a pipe of 4096 bytes the first write stores the page and
    // the second fails with EAGAIN.
    while (write(m_pipe, page, sizeof page) > 0) {
    }
  }
}

// Can be called repeatedly, as -1 marks a closed pipe. Unplug does not call it, so a host can
// still poll for its failed reads until the next Plug or the destructor.
void EmulatedSwitchBox::ReleasePipe() {
  if (m_pipe < 0) return;
  close(m_pipe);
  m_pipe = -1;
}

// The order matters: handler first, then the device record, then the pipe and its mode, and the
// "add" event last, so a host that reacts to the event finds a node that answers. Does nothing
// when already plugged; throws when umockdev refuses a step or the pipe cannot be made.
void EmulatedSwitchBox::Plug() {
  if (m_plugged) return;
  // A replug at the same address: the handler of the previous session stays attached after
  // the unplug (so that session's host can still reap its failed reads); it goes now, with
  // the reads nobody reaped, as the node would be a new one.
  if (m_handler != nullptr) {
    {
      // The previous session's clients no longer reach this box.
      std::lock_guard lock(m_link->mutex);
      m_link->box = nullptr;
    }
    // The new handler is attached to the same path, so the old one has to leave it first.
    umockdev_testbed_detach_ioctl(m_testbed.Get(), m_devnode.c_str(), nullptr);
    g_object_unref(m_handler);
    m_handler = nullptr;
  }
  {
    // Only the transfers are reset here. Reports still queued stay and serve the first reads of
    // the new session, and the counters run on.
    std::lock_guard lock(m_mutex);
    ReleasePipe();  // the previous node's
    m_disconnected = false;
    for (std::vector<PendingUrb>* list : {&m_waiting, &m_reapable, &m_unanswered}) {
      for (PendingUrb& pending : *list) Release(pending);
      list->clear();
    }
  }
  m_handler = umockdev_ioctl_base_new();
  m_link = new HandlerLink{{}, this};
  // The handler owns the link and deletes it when its last reference goes. That can be after this
  // box is destroyed, so the callbacks receive the link instead of the box.
  g_object_set_data_full(G_OBJECT(m_handler), "emulated-switch-box", m_link,
                         [](void* link) { delete static_cast<HandlerLink*>(link); });
  g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&EmulatedSwitchBox::HandleIoctl), m_link);
  g_signal_connect(m_handler, "client-connected", G_CALLBACK(&EmulatedSwitchBox::ClientConnected),
                   m_link);
  g_signal_connect(m_handler, "client-vanished", G_CALLBACK(&EmulatedSwitchBox::ClientVanished),
                   m_link);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(m_testbed.Get(), m_devnode.c_str(), m_handler, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown";
    // Also sets the pointer back to null, which the next call that takes &error relies on.
    g_clear_error(&error);
    throw std::runtime_error("attach_ioctl failed: " + message);
  }

  // The whole record at once, so a host that sees the device finds its descriptors too.
  const std::string name = std::to_string(m_config.bus) + "-" + std::to_string(m_config.port);
  // The sysfs file holds the device descriptor followed directly by the configuration: 18 + 25 =
  // 43 bytes, or 86 hex digits.
  const Bytes descriptors = Concat({DeviceDescriptor(m_config), ConfigurationDescriptor(m_config)});
  // In umockdev's format P is the sysfs path, N the node, E a udev property, A a text attribute
  // and H a binary attribute in hex. N is relative to /dev, so substr(5) drops "/dev/" and leaves,
  // for example, bus/usb/001/004.
  const std::string record =
      "P: /devices/emulated/" + name + "\n" +                   //
      "N: " + m_devnode.substr(5) + "\n" +                      //
      "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" +             //
      "E: DEVNAME=" + m_devnode + "\n" +                        //
      "E: BUSNUM=" + Number(m_config.bus, "%03u") + "\n" +      //
      "E: DEVNUM=" + Number(m_config.address, "%03u") + "\n" +  //
      "E: PRODUCT=" + Number(m_config.vendorId, "%x") + "/" +   //
      Number(m_config.productId, "%x") + "/100\n" +             //
      "A: busnum=" + std::to_string(m_config.bus) + "\n" +      //
      "A: devnum=" + std::to_string(m_config.address) + "\n" +  //
      "A: speed=" + m_config.speed + "\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n" +
      "A: idVendor=" + Number(m_config.vendorId, "%04x") + "\n" +    //
      "A: idProduct=" + Number(m_config.productId, "%04x") + "\n" +  //
      "H: descriptors=" + Hex(descriptors) + "\n" +
      (m_config.udevGuid.empty()
           ? ""
           : "E: " + std::string(kUdevGuidProperty) + "=" + m_config.udevGuid + "\n");
  if (!umockdev_testbed_add_from_string(m_testbed.Get(), record.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("add_from_string failed: " + message);
  }
  {
    // The record has created the node that MakeNodeAPipe replaces. m_reapable was emptied above,
    // so the pipe starts full and the node signals nothing.
    std::lock_guard lock(m_mutex);
    MakeNodeAPipe();
    SetReadinessLocked();
  }
  // The node exists from here; its mode as it is before udev would set it right.
  if (m_config.nodeMode) SetNodeMode(*m_config.nodeMode);
  m_sysfsPath = "/sys/devices/emulated/" + name;
  umockdev_testbed_uevent(m_testbed.Get(), m_sysfsPath.c_str(), "add");
  m_plugged = true;
}

// Leaves the handler, the link and the pipe in place, so that the host can still reap its ended
// URBs; the next Plug or the destructor removes them.
void EmulatedSwitchBox::Unplug() {
  if (!m_plugged) return;
  {
    std::lock_guard lock(m_mutex);
    // Set before the reapers are woken: it is what makes WakeReapersLocked answer ENODEV to those
    // with no URB left.
    m_disconnected = true;
    // Pending transfers end as the kernel ends them on a disconnect.
    for (std::vector<PendingUrb>* list : {&m_waiting, &m_unanswered}) {
      for (PendingUrb& pending : *list) {
        auto* urb = reinterpret_cast<usbdevfs_urb*>(pending.urb->data);
        urb->status = -ESHUTDOWN;
        urb->actual_length = 0;
        // The references move along with the entry, so the list is cleared below without Release.
        m_reapable.push_back(pending);
      }
      list->clear();
    }
    WakeReapersLocked();
  }
  // The event is sent while the device is still in the testbed; the record goes afterwards.
  umockdev_testbed_uevent(m_testbed.Get(), m_sysfsPath.c_str(), "remove");
  umockdev_testbed_remove_device(m_testbed.Get(), m_sysfsPath.c_str());
  m_plugged = false;
}

// Reports are served in order, one per read. Without a waiting read the report stays queued until
// the host submits one.
void EmulatedSwitchBox::SendReport(std::vector<std::uint8_t> report) {
  std::lock_guard lock(m_mutex);
  m_reports.push_back(std::move(report));
  CompleteReadsLocked();
}

// True while the host has an interrupt read outstanding, which shows that it has opened the box
// and is listening.
bool EmulatedSwitchBox::ReadPending() {
  std::lock_guard lock(m_mutex);
  return !m_waiting.empty();
}

std::size_t EmulatedSwitchBox::QueuedReports() {
  std::lock_guard lock(m_mutex);
  return m_reports.size();
}

std::size_t EmulatedSwitchBox::SleepingReaps() {
  std::lock_guard lock(m_mutex);
  return m_blockedReaps.size();
}

// Affects later submissions only. Control URBs already left unanswered stay so until they are
// discarded, their client closes or the box is unplugged.
void EmulatedSwitchBox::AnswerControlRequests(bool answer) {
  std::lock_guard lock(m_mutex);
  m_answerControl = answer;
}

// Takes a positive errno value that each later claim fails with; 0 lets claims succeed again.
void EmulatedSwitchBox::RefuseClaims(int error) {
  std::lock_guard lock(m_mutex);
  m_claimError = error;
}

// Works on the node that Plug creates. A replug makes a new node, so a mode set here does not
// carry over.
void EmulatedSwitchBox::SetNodeMode(unsigned mode) {
  const std::string node = m_testbed.RootDir() + m_devnode;
  if (chmod(node.c_str(), mode) != 0) throw std::runtime_error("chmod " + node + " failed");
}

int EmulatedSwitchBox::OpenCount() {
  std::lock_guard lock(m_mutex);
  return m_opens;
}

int EmulatedSwitchBox::ClaimCount() {
  std::lock_guard lock(m_mutex);
  return m_claims;
}

int EmulatedSwitchBox::DescriptorSetRequests() {
  std::lock_guard lock(m_mutex);
  return m_setRequests;
}

int EmulatedSwitchBox::ControlRequests() {
  std::lock_guard lock(m_mutex);
  return m_controlRequests;
}

// Counts opens and never goes down on a close.
void EmulatedSwitchBox::ClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, void* link) {
  auto* l = static_cast<HandlerLink*>(link);
  std::lock_guard linkLock(l->mutex);
  if (l->box == nullptr) return;
  std::lock_guard lock(l->box->m_mutex);
  ++l->box->m_opens;
}

void EmulatedSwitchBox::ClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                       void* link) {
  auto* l = static_cast<HandlerLink*>(link);
  std::lock_guard linkLock(l->mutex);
  if (l->box != nullptr) l->box->DropUrbsOf(client);
}

// Holds the link's mutex for the whole request, so the destructor cannot finish while Ioctl uses
// the box. TRUE tells umockdev that the request has been answered here.
int EmulatedSwitchBox::HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* link) {
  auto* l = static_cast<HandlerLink*>(link);
  std::lock_guard linkLock(l->mutex);
  if (l->box == nullptr) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  return l->box->Ioctl(client) ? TRUE : FALSE;
}

// Each path must complete the client exactly once, except a reap that is left sleeping. A failed
// resolve breaks out of the switch to the EFAULT answer at the end. m_mutex is not held across a
// resolve, because that waits for the client.
bool EmulatedSwitchBox::Ioctl(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  {
    std::lock_guard lock(m_mutex);
    // Like usbfs after a disconnect: only the ended URBs can still be reaped (ReapUrb fails
    // with ENODEV once they are gone).
    if (m_disconnected && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return true;
    }
  }
  GError* error = nullptr;
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), &error);
      if (caps == nullptr) break;
      // The first flag promises that ended URBs can be reaped after a disconnect, which the check
      // above and ReapUrb keep.
      const std::uint32_t value = USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET |
                                  USBDEVFS_CAP_BULK_CONTINUATION;
      std::memcpy(caps->data, &value, sizeof value);
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_GETDRIVER: {
      // An empty name stands for an interface without a kernel driver, which usbfs reports as
      // ENODATA.
      if (m_config.kernelDriver.empty()) {
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
      }
      UMockdevIoctlData* driver =
          umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
      if (driver == nullptr) break;
      auto* answer = reinterpret_cast<usbdevfs_getdriver*>(driver->data);
      std::snprintf(answer->driver, sizeof answer->driver, "%s", m_config.kernelDriver.c_str());
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_IOCTL:  // disconnect or connect a kernel driver
      // With a driver configured the host may not detach it and gets EPERM.
      umockdev_ioctl_client_complete(client, -1, m_config.kernelDriver.empty() ? ENODATA : EPERM);
      return true;
    case USBDEVFS_CLAIMINTERFACE: {
      std::lock_guard lock(m_mutex);
      // Refused claims count too.
      ++m_claims;
      umockdev_ioctl_client_complete(client, m_claimError != 0 ? -1 : 0, m_claimError);
      return true;
    }
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_SUBMITURB:
      SubmitUrb(client, arg);
      return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      ReapUrb(client, arg);
      return true;
    case USBDEVFS_DISCARDURB: {
      std::lock_guard lock(m_mutex);
      // The argument is the URB's address in the client's memory, so it is compared with
      // client_addr. A URB that has already ended is in neither list and gets EINVAL.
      const gulong address = *reinterpret_cast<gulong*>(arg->data);
      for (std::vector<PendingUrb>* list : {&m_waiting, &m_unanswered}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
          if (it->client == client && it->urb->client_addr == address) {
            reinterpret_cast<usbdevfs_urb*>(it->urb->data)->status = -ENOENT;
            m_reapable.push_back(*it);
            // Copied to m_reapable first, since the erase invalidates the iterator; the loop is
            // left right after for the same reason.
            list->erase(it);
            umockdev_ioctl_client_complete(client, 0, 0);
            WakeReapersLocked();
            return true;
          }
        }
      }
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return true;
    }
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return true;
  }
  // Reached only by a break, that is, when the client's memory could not be resolved.
  g_clear_error(&error);
  umockdev_ioctl_client_complete(client, -1, EFAULT);
  return true;
}

// Reads the URB and then the buffer it points to from the client, and files it by type: control
// transfers end at once or stay unanswered, interrupt reads wait for a report, anything else is
// refused with EINVAL.
void EmulatedSwitchBox::SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  GError* error = nullptr;
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
  if (urbData == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
  UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
      urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), &error);
  if (buffer == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  // The URB outlives this request, so the client and both memory blocks need references of their
  // own. Every way out from here either queues the entry or releases it.
  PendingUrb pending{static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
                     static_cast<UMockdevIoctlData*>(g_object_ref(urbData)),
                     static_cast<UMockdevIoctlData*>(g_object_ref(buffer))};

  std::lock_guard lock(m_mutex);
  // Unplug can run while the URB is read from the client (m_mutex is not held across those
  // round trips). usbfs refuses a submission once the device is gone; queued here, the URB
  // would never end and the host would wait for it forever.
  if (m_disconnected) {
    Release(pending);
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0 && !m_answerControl) {
    // Counted here because AnswerControl, which counts the others, is not called.
    ++m_controlRequests;
    m_unanswered.push_back(pending);
  } else if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0) {
    int actual = 0;
    // A stalled request shows in the URB's status when it is reaped; the submission itself still
    // succeeds.
    urb->status = AnswerControl(buffer->data, urb->buffer_length, actual);
    urb->actual_length = actual;
    m_reapable.push_back(pending);
    WakeReapersLocked();
  } else if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && urb->endpoint == kInterruptIn) {
    m_waiting.push_back(pending);
    // A report may already be queued, in which case the read ends right away.
    CompleteReadsLocked();
  } else {
    Release(pending);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Serves both forms of the request through m_blockedReaps. A blocking reap may stay there until a
// URB ends; a non-blocking one is removed again before the return.
void EmulatedSwitchBox::ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  const bool blocking = umockdev_ioctl_client_get_request(client) == USBDEVFS_REAPURB;
  // Each open file reaps only the URBs it submitted.
  const auto reapableOf = [&] {
    return std::find_if(m_reapable.begin(), m_reapable.end(),
                        [&](const PendingUrb& p) { return p.client == client; });
  };
  {
    std::lock_guard lock(m_mutex);
    // Answers without a round trip when there is nothing to hand out: EAGAIN while the box is
    // connected, ENODEV once it is gone. A blocking reap on a connected box goes on and sleeps.
    if (reapableOf() == m_reapable.end() && (!blocking || m_disconnected)) {
      umockdev_ioctl_client_complete(client, -1, m_disconnected ? ENODEV : EAGAIN);
      return;
    }
  }
  // Not under m_mutex: resolving is a round trip to the client.
  GError* error = nullptr;
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
  if (slot == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  std::lock_guard lock(m_mutex);
  // The caller sleeps in the kernel until one of its URBs ends or the device goes.
  m_blockedReaps.push_back(BlockedReap{static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
                                       static_cast<UMockdevIoctlData*>(g_object_ref(slot))});
  WakeReapersLocked();
  if (!blocking) {
    // Something to reap was there a moment ago, but it may have gone with the client's close.
    std::erase_if(m_blockedReaps, [&](BlockedReap& reap) {
      if (reap.client != client) return false;
      umockdev_ioctl_client_complete(client, -1, m_disconnected ? ENODEV : EAGAIN);
      g_object_unref(reap.slot);
      g_object_unref(reap.client);
      return true;
    });
  }
}

// Gives each sleeping reap the oldest ended URB of its own client, or ENODEV when there is none
// and the box is gone. Must run, with m_mutex held, after URBs become reapable or the box
// disconnects, or a host sleeps on.
void EmulatedSwitchBox::WakeReapersLocked() {
  std::erase_if(m_blockedReaps, [&](BlockedReap& reap) {
    const auto next = std::find_if(m_reapable.begin(), m_reapable.end(),
                                   [&](const PendingUrb& p) { return p.client == reap.client; });
    if (next != m_reapable.end()) {
      // Copied before the erase, which invalidates next. The copy carries the references that
      // Release drops below.
      PendingUrb done = *next;
      m_reapable.erase(next);
      // The client gets back the address of the URB it submitted, with the status and data filled
      // in here.
      umockdev_ioctl_data_set_ptr(reap.slot, 0, done.urb);
      umockdev_ioctl_client_complete(reap.client, 0, 0);
      Release(done);
    } else if (m_disconnected) {
      umockdev_ioctl_client_complete(reap.client, -1, ENODEV);
    } else {
      return false;
    }
    g_object_unref(reap.slot);
    g_object_unref(reap.client);
    return true;
  });
  SetReadinessLocked();
}

// data holds the 8-byte setup packet followed by room for the answer. Returns the URB's status, 0
// or a negative errno, and sets actual to the bytes answered, without the setup packet.
int EmulatedSwitchBox::AnswerControl(std::uint8_t* data, int length, int& actual) {
  actual = 0;
  if (length < 8) return -EINVAL;
  const std::uint8_t requestType = data[0];
  const std::uint8_t request = data[1];
  // Setup fields are little-endian: the bytes 00 0F give 0x0F00, descriptor type 0x0F (BOS), index
  // 0.
  const std::uint16_t value = static_cast<std::uint16_t>(data[2] | data[3] << 8);
  const std::uint16_t index = static_cast<std::uint16_t>(data[4] | data[5] << 8);
  const std::uint16_t asked = static_cast<std::uint16_t>(data[6] | data[7] << 8);

  ++m_controlRequests;
  const bool msOs20 = m_config.naming == Naming::kMsOs20;
  const bool msOs10 = m_config.naming == Naming::kMsOs10;
  // Built before the branches because the BOS answer has to state the length of the set that a
  // later request fetches.
  const Bytes set = MsOs20SetNaming({m_config.interfaceGuid});
  Bytes answer;
  if (requestType == 0x80 && request == 0x06 && value == 0x0F00 && msOs20) {
    answer = Bos({Usb20ExtensionCapability(),
                  MsOs20Capability(kVendorCode, static_cast<std::uint16_t>(set.size()))});
  } else if (requestType == 0x80 && request == 0x06 && value == 0x0100) {
    answer = DeviceDescriptor(m_config);
  } else if (requestType == 0xC0 && request == kVendorCode && index == 7 && msOs20) {
    // Counts fetches of the descriptor that carries the interface GUID, in either naming scheme;
    // the BOS and string requests that lead to it are not counted.
    ++m_setRequests;
    answer = set;
  } else if (requestType == 0x80 && request == 0x06 && value == 0x03EE && msOs10) {
    answer = MsOs10String(kVendorCode);
  } else if (requestType == 0xC1 && request == kVendorCode && value == 0x0000 && index == 5 &&
             msOs10) {
    ++m_setRequests;
    answer = MsOs10ExtendedProperties(
        {{kRegSz, "DeviceInterfaceGUID", Utf16Le(m_config.interfaceGuid, true)}});
  } else {
    return -EPIPE;  // stall: a request this box does not know
  }
  // The answer is cut to what was asked and to what fits behind the setup packet. For an 18-byte
  // descriptor, asking 64 with a 72-byte buffer gives 18; asking 8 gives 8.
  const int room = std::min<int>(asked, length - 8);
  actual = std::min<int>(room, static_cast<int>(answer.size()));
  std::memcpy(data + 8, answer.data(), static_cast<std::size_t>(actual));
  return 0;
}

// Pairs the oldest waiting read with the oldest report until one side runs out. The caller holds
// m_mutex.
void EmulatedSwitchBox::CompleteReadsLocked() {
  while (!m_waiting.empty() && !m_reports.empty()) {
    PendingUrb pending = m_waiting.front();
    m_waiting.erase(m_waiting.begin());
    const std::vector<std::uint8_t> report = std::move(m_reports.front());
    m_reports.pop_front();
    auto* urb = reinterpret_cast<usbdevfs_urb*>(pending.urb->data);
    // A packet longer than the buffer fills it and ends the read with an overflow ("babble").
    const int n = std::min<int>(urb->buffer_length, static_cast<int>(report.size()));
    std::memcpy(pending.buffer->data, report.data(), static_cast<std::size_t>(n));
    urb->actual_length = n;
    // A report of 10 bytes into a buffer of 8 delivers 8 and ends with -EOVERFLOW; one of 8 or
    // fewer ends with 0 and its own length.
    urb->status = static_cast<int>(report.size()) > urb->buffer_length ? -EOVERFLOW : 0;
    m_reapable.push_back(pending);
  }
  WakeReapersLocked();
}

namespace {

// Called for each loaded object; a result other than 0 ends the walk, so the first match is kept.
int FindAddressSanitizer(dl_phdr_info* info, std::size_t, void* found) {
  const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (name.find("libasan.so") != std::string_view::npos ||
      name.find("libclang_rt.asan") != std::string_view::npos) {
    *static_cast<std::string*>(found) = name;
    return 1;
  }
  return 0;
}

}  // namespace

std::string UmockdevPreloadList() {
  // The AddressSanitizer runtime must come before every other library of a process; a program
  // built with it refuses to start otherwise. This process's runtime is the children's too.
  std::string sanitizer;
  dl_iterate_phdr(&FindAddressSanitizer, &sanitizer);
  // The entries are separated by a colon and loaded in that order, which puts the sanitizer first.
  return sanitizer.empty() ? "libumockdev-preload.so.0" : sanitizer + ":libumockdev-preload.so.0";
}

// The loader reads LD_PRELOAD only when a program starts, so the process sets it and runs itself
// again. Call it first in main, before InitGoogleTest takes its own flags out of argv, as the
// second run gets the same arguments.
void EnsureUmockdevPreload(char** argv) {
  std::string preload = UmockdevPreloadList();
  if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing) {
    // This is where the second run returns; without it the process would restart itself forever.
    if (std::strstr(existing, "libumockdev-preload") != nullptr) return;
    // Libraries already preloaded are kept, behind the sanitizer and umockdev.
    preload += std::string(":") + existing;
  }
  setenv("LD_PRELOAD", preload.c_str(), 1);
  // Returns only on failure, so the lines below are the error path.
  execv("/proc/self/exe", argv);
  std::perror("re-running the tests with the umockdev preload library");
  std::exit(2);
}
