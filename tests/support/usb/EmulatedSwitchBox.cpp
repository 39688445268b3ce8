#include "tests/support/usb/EmulatedSwitchBox.h"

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
#include "tests/support/usb/EmulatedSwitchBoxInternal.h"

using namespace usbtest;
using namespace emulated_box;

namespace {

std::string Hex(const Bytes& bytes) {
  std::string text;
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

std::string Number(unsigned value, const char* format) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// ---- UsbTestbed ----

UsbTestbed::UsbTestbed() : m_testbed(umockdev_testbed_new()) {
  gchar* root = umockdev_testbed_get_root_dir(m_testbed);
  m_root = root;
  g_free(root);
}

UsbTestbed::~UsbTestbed() { g_object_unref(m_testbed); }

std::vector<std::pair<std::string, std::string>> UsbTestbed::ChildEnvironment() const {
  return {{"LD_PRELOAD", UmockdevPreloadList()}, {"UMOCKDEV_DIR", m_root}};
}

// ---- EmulatedSwitchBox ----

EmulatedSwitchBox::EmulatedSwitchBox(UsbTestbed& testbed, Config config)
    : m_testbed(testbed), m_config(std::move(config)) {
  m_devnode =
      "/dev/bus/usb/" + Number(m_config.bus, "%03u") + "/" + Number(m_config.address, "%03u");
}

EmulatedSwitchBox::~EmulatedSwitchBox() {
  // A program can still hold the node open and keep reaping: from here its requests fail as
  // on a vanished device instead of reaching a box that is gone.
  if (m_link != nullptr) {
    std::lock_guard lock(m_link->mutex);
    m_link->box = nullptr;
  }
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

void EmulatedSwitchBox::Release(PendingUrb& pending) {
  g_object_unref(pending.buffer);
  g_object_unref(pending.urb);
  g_object_unref(pending.client);
}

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
  SetReadinessLocked();
}

void EmulatedSwitchBox::MakeNodeAPipe() {
  const std::string node = m_testbed.RootDir() + m_devnode;
  struct stat status {};
  if (stat(node.c_str(), &status) != 0 || unlink(node.c_str()) != 0 ||
      mkfifo(node.c_str(), 0600) != 0 || chmod(node.c_str(), status.st_mode & 07777) != 0) {
    throw std::runtime_error("cannot make " + node + " a pipe");
  }
  m_pipe = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (m_pipe < 0) throw std::runtime_error("cannot open the pipe " + node);
  // One page: one write fills it. (A larger pipe is filled all the same, page by page.)
  fcntl(m_pipe, F_SETPIPE_SZ, 4096);
}

void EmulatedSwitchBox::SetReadinessLocked() {
  if (m_pipe < 0) return;
  // Whole pages only, so that a full pipe has no room left for any write.
  static char page[4096];
  if (!m_reapable.empty()) {
    while (read(m_pipe, page, sizeof page) > 0) {
    }
  } else {
    while (write(m_pipe, page, sizeof page) > 0) {
    }
  }
}

void EmulatedSwitchBox::ReleasePipe() {
  if (m_pipe < 0) return;
  close(m_pipe);
  m_pipe = -1;
}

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
    umockdev_testbed_detach_ioctl(m_testbed.Get(), m_devnode.c_str(), nullptr);
    g_object_unref(m_handler);
    m_handler = nullptr;
  }
  {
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
    g_clear_error(&error);
    throw std::runtime_error("attach_ioctl failed: " + message);
  }

  // The whole record at once, so a host that sees the device finds its descriptors too.
  const std::string name = std::to_string(m_config.bus) + "-" + std::to_string(m_config.port);
  const Bytes descriptors =
      Concat({emulated_box::DeviceDescriptor(m_config),
              emulated_box::ConfigurationDescriptor(m_config), m_config.secondConfiguration});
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
      "A: speed=" + m_config.speed + "\nA: bConfigurationValue=1\nA: bNumConfigurations=" +
      (m_config.secondConfiguration.empty() ? "1" : "2") + "\n" +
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

void EmulatedSwitchBox::Unplug() {
  if (!m_plugged) return;
  {
    std::lock_guard lock(m_mutex);
    m_disconnected = true;
    // Pending transfers end as the kernel ends them on a disconnect.
    for (std::vector<PendingUrb>* list : {&m_waiting, &m_unanswered}) {
      for (PendingUrb& pending : *list) {
        auto* urb = reinterpret_cast<usbdevfs_urb*>(pending.urb->data);
        urb->status = -ESHUTDOWN;
        urb->actual_length = 0;
        m_reapable.push_back(pending);
      }
      list->clear();
    }
    WakeReapersLocked();
  }
  umockdev_testbed_uevent(m_testbed.Get(), m_sysfsPath.c_str(), "remove");
  umockdev_testbed_remove_device(m_testbed.Get(), m_sysfsPath.c_str());
  m_plugged = false;
}

void EmulatedSwitchBox::SendReport(std::vector<std::uint8_t> report) {
  std::lock_guard lock(m_mutex);
  m_reports.push_back(std::move(report));
  CompleteReadsLocked();
}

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

void EmulatedSwitchBox::AnswerControlRequests(bool answer) {
  std::lock_guard lock(m_mutex);
  m_answerControl = answer;
}

void EmulatedSwitchBox::RefuseClaims(int error) {
  std::lock_guard lock(m_mutex);
  m_claimError = error;
}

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

namespace {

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
  return sanitizer.empty() ? "libumockdev-preload.so.0" : sanitizer + ":libumockdev-preload.so.0";
}

void EnsureUmockdevPreload(char** argv) {
  std::string preload = UmockdevPreloadList();
  if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing) {
    if (std::strstr(existing, "libumockdev-preload") != nullptr) return;
    preload += std::string(":") + existing;
  }
  setenv("LD_PRELOAD", preload.c_str(), 1);
  execv("/proc/self/exe", argv);
  std::perror("re-running the tests with the umockdev preload library");
  std::exit(2);
}
