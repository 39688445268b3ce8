/*
 * Plays the kernel's uinput device for a process under test and records what that process injects.
 * Requests arrive through umockdev signals, and Handle passes them to Ioctl or Write while the
 * link's mutex keeps the emulation alive. Each open file has its own state: it declares event
 * types and codes, is set up with a name, creates a device, and may destroy it and begin again.
 * Written events pass through Inject, which filters them and gathers them into frames, and a
 * finished frame is added to the device's entry in m_devices. Tests read those entries under
 * m_mutex, which is always taken after the link's.
 */
#include "tests/support/usb/EmulatedUinput.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// Reached by the signal callbacks in place of the emulation itself, since the handler can outlive
// it; uinput is null from the destructor on.
struct EmulatedUinput::HandlerLink {
  std::mutex mutex;  // held for each whole request, so the emulation cannot go in the middle
  EmulatedUinput* uinput;
};

EmulatedUinput::EmulatedUinput(UsbTestbed& testbed, Config config)
    : m_testbed(testbed), m_config(config) {
  m_handler = umockdev_ioctl_base_new();
  m_link = new HandlerLink{{}, this};
  // The handler owns the link and deletes it when its last reference goes, so a callback that runs
  // after the destructor still finds a valid link.
  g_object_set_data_full(G_OBJECT(m_handler), "emulated-uinput", m_link,
                         [](void* link) { delete static_cast<HandlerLink*>(link); });
  g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&Handle<&EmulatedUinput::Ioctl>), m_link);
  g_signal_connect(m_handler, "handle-write", G_CALLBACK(&Handle<&EmulatedUinput::Write>), m_link);
  g_signal_connect(m_handler, "client-connected", G_CALLBACK(&EmulatedUinput::ClientConnected),
                   m_link);
  GError* error = nullptr;
  // Attached before the device is added, so that the node has its handler from the moment it
  // appears.
  if (!umockdev_testbed_attach_ioctl(m_testbed.Get(), kNode, m_handler, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("attach_ioctl failed: " + message);
  }
  // The misc device as the kernel registers it when the module is loaded.
  const char* record =
      "P: /devices/virtual/misc/uinput\n"
      "N: uinput\n"
      "E: DEVNAME=/dev/uinput\nE: SUBSYSTEM=misc\nE: MAJOR=10\nE: MINOR=223\n"
      "A: dev=10:223\n";
  if (!umockdev_testbed_add_from_string(m_testbed.Get(), record, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("add_from_string failed: " + message);
  }
  // Comes last because chmod needs the node, which exists only once the device has been added.
  if (m_config.nodeMode) SetNodeMode(*m_config.nodeMode);
}

// Taking the link's mutex waits for a request in progress, which may still use the members. Only
// then is the pointer cut, the device removed and this object's reference to the handler dropped.
EmulatedUinput::~EmulatedUinput() {
  // A file still open from here on fails every request as on a vanished device.
  {
    std::lock_guard lock(m_link->mutex);
    m_link->uinput = nullptr;
  }
  umockdev_testbed_remove_device(m_testbed.Get(), "/sys/devices/virtual/misc/uinput");
  g_object_unref(m_handler);
}

// The node is a symbolic link and chmod follows it, so the mode changes on the file behind it, the
// one an open checks.
void EmulatedUinput::SetNodeMode(unsigned mode) {
  const std::string node = m_testbed.RootDir() + kNode;
  if (chmod(node.c_str(), mode) != 0) throw std::runtime_error("chmod " + node + " failed");
}

// Looks through this process's descriptors for those whose link leads to the same terminal; opens
// by other processes are not seen. Gives 0 when the node cannot be read as a link, for example
// once it is gone.
int EmulatedUinput::DescriptorsOpenHere() const {
  // The testbed's node is a link to the terminal that stands in for the device.
  std::error_code error;
  const std::filesystem::path device =
      std::filesystem::read_symlink(m_testbed.RootDir() + kNode, error);
  if (error) return 0;
  int open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error) == device) ++open;
  }
  return open;
}

std::vector<EmulatedUinput::Device> EmulatedUinput::Devices() {
  std::lock_guard lock(m_mutex);
  return m_devices;
}

// Sums over destroyed devices too, and the closing SYN_REPORT counts: one key press in a frame of
// its own adds 2.
std::size_t EmulatedUinput::EventCount() {
  std::lock_guard lock(m_mutex);
  std::size_t count = 0;
  for (const Device& device : m_devices) count += device.events.size();
  return count;
}

// EXPECT_EQ marks the test as failed but lets it run on, so any count other than one yields an
// empty list instead of an index out of range.
std::vector<UinputEvent> EmulatedUinput::EventsOfOnlyDevice() {
  std::lock_guard lock(m_mutex);
  EXPECT_EQ(m_devices.size(), 1u) << "devices created";
  return m_devices.size() == 1 ? m_devices[0].events : std::vector<UinputEvent>{};
}

void EmulatedUinput::ClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* link) {
  auto* l = static_cast<HandlerLink*>(link);
  std::lock_guard linkLock(l->mutex);
  if (l->uinput == nullptr) return;
  std::lock_guard lock(l->uinput->m_mutex);
  // The lookup itself creates the entry, giving a newly opened file its blank state.
  l->uinput->m_files[client];
}

// One instance per kind of request. Request must complete the client itself on each of its paths,
// as nothing is completed after it returns.
template <void (EmulatedUinput::*Request)(UMockdevIoctlClient*)>
int EmulatedUinput::Handle(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* link) {
  auto* l = static_cast<HandlerLink*>(link);
  std::lock_guard linkLock(l->mutex);
  if (l->uinput == nullptr) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
  } else {
    (l->uinput->*Request)(client);
  }
  return TRUE;
}

// Requests fall into two groups: those whose argument points to a structure, which has to be
// fetched from the client first, and those whose argument is the value itself.
void EmulatedUinput::Ioctl(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const auto complete = [&](int error) {
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
  };
  if (request == UI_GET_VERSION || request == UI_DEV_SETUP) {
    // Resolving is a round trip to the client: not under m_mutex.
    GError* error = nullptr;
    const gsize size = request == UI_GET_VERSION ? sizeof(unsigned) : sizeof(uinput_setup);
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
    if (data == nullptr) {
      g_clear_error(&error);
      complete(EFAULT);
      return;
    }
    std::lock_guard lock(m_mutex);
    File& file = m_files[client];
    if (request == UI_GET_VERSION) {
      std::memcpy(data->data, &m_config.version, sizeof(unsigned));
      complete(0);
      return;
    }
    // Once the device exists its identity is fixed; the file has to destroy it before another
    // set-up is accepted.
    if (file.state == State::kCreated) return complete(EINVAL);
    uinput_setup setup;
    std::memcpy(&setup, data->data, sizeof setup);
    complete(SetUp(file, setup.name, setup.id) ? 0 : EINVAL);
    return;
  }

  // The other requests take their argument by value.
  const gulong value = *reinterpret_cast<const gulong*>(arg->data);
  std::lock_guard lock(m_mutex);
  File& file = m_files[client];
  // The maximum itself is allowed: for keys the limit is KEY_MAX, 0x2ff, so 0x2ff is accepted and
  // 0x300 fails with EINVAL. Declaring a bit twice does no harm, since the bits are sets.
  const auto setBit = [&](std::set<unsigned>& bits, unsigned max) {
    if (file.state == State::kCreated || value > max) return complete(EINVAL);
    bits.insert(static_cast<unsigned>(value));
    complete(0);
  };
  switch (request) {
    case UI_SET_EVBIT:
      return setBit(file.device.eventTypes, EV_MAX);
    case UI_SET_KEYBIT:
      return setBit(file.device.keys, KEY_MAX);
    case UI_SET_RELBIT:
      return setBit(file.device.relativeAxes, REL_MAX);
    case UI_DEV_CREATE:
      // Refuses a file without a set-up as well as a second create. After a destroy the state is
      // blank again, so a new set-up is needed first.
      if (file.state != State::kSetUp) return complete(EINVAL);
      // The input core declares synchronisation events on every device.
      file.device.eventTypes.insert(EV_SYN);
      file.state = State::kCreated;
      // The size before the push is the new entry's index: with two devices present it is 2. An
      // index stays valid when the vector grows and moves its entries, which a pointer would not.
      file.created = m_devices.size();
      m_devices.push_back(file.device);
      return complete(0);
    // Succeeds without a device too, and then just forgets what the file had declared.
    case UI_DEV_DESTROY:
      Destroy(file);
      return complete(0);
    default:
      return complete(EINVAL);
  }
}

// What a write means depends on the file's state: a set-up record before the device is created,
// input events afterwards. The result is the number of bytes taken.
void EmulatedUinput::Write(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const std::size_t count = static_cast<std::size_t>(arg->data_len);
  std::lock_guard lock(m_mutex);
  File& file = m_files[client];
  if (count == 0) {
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  if (file.state != State::kCreated) {
    // The legacy set-up: one whole uinput_user_dev record, with a name.
    uinput_user_dev legacy;
    if (count != sizeof legacy) {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
    }
    std::memcpy(&legacy, arg->data, sizeof legacy);
    if (SetUp(file, legacy.name, legacy.id)) {
      umockdev_ioctl_client_complete(client, static_cast<glong>(count), 0);
    } else {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
    }
    return;
  }
  if (count < sizeof(input_event)) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  std::size_t taken = 0;
  // Takes whole events only and reports just their bytes. With 24-byte events, a write of 60 bytes
  // injects two and returns 48; the last 12 are ignored.
  for (; taken + sizeof(input_event) <= count; taken += sizeof(input_event)) {
    input_event event;
    std::memcpy(&event, static_cast<const std::uint8_t*>(arg->data) + taken, sizeof event);
    Inject(file, {event.type, event.code, event.value});
  }
  umockdev_ioctl_client_complete(client, static_cast<glong>(taken), 0);
}

// The name is checked before anything is stored, so a refused set-up leaves an earlier one as it
// was. The declared types and codes are not touched, so they may come before or after it.
bool EmulatedUinput::SetUp(File& file, const char* name, const input_id& id) {
  if (name[0] == '\0') return false;
  // The kernel keeps at most UINPUT_MAX_NAME_SIZE bytes of a name without its end.
  file.device.name.assign(name, strnlen(name, UINPUT_MAX_NAME_SIZE));
  file.device.bustype = id.bustype;
  file.device.vendor = id.vendor;
  file.device.product = id.product;
  file.device.version = id.version;
  file.state = State::kSetUp;
  return true;
}

// Filters as the kernel's input core does: an event that the device did not declare, or that
// changes nothing, is dropped silently, and the write still counts it as taken. What remains waits
// in file.frame until a SYN_REPORT.
void EmulatedUinput::Inject(File& file, const UinputEvent& event) {
  const Device& device = file.device;
  if (!device.eventTypes.contains(event.type)) return;
  switch (event.type) {
    case EV_SYN:
      if (event.code != SYN_REPORT) return;
      // A frame whose events were all dropped produces no report: pressing a key that is already
      // down and then sending SYN_REPORT delivers nothing.
      if (!file.frame.empty()) {
        std::vector<UinputEvent>& delivered = m_devices[*file.created].events;
        delivered.insert(delivered.end(), file.frame.begin(), file.frame.end());
        delivered.push_back(event);
        file.frame.clear();
      }
      return;
    case EV_KEY:
      if (!device.keys.contains(event.code)) return;
      // Value 2 is a key repeat. It neither needs nor changes the pressed state; any other value
      // must change that state or it is dropped.
      if (event.value != 2) {
        const bool down = event.value != 0;
        if (file.keysDown.contains(event.code) == down) return;
        if (down) {
          file.keysDown.insert(event.code);
        } else {
          file.keysDown.erase(event.code);
        }
      }
      file.frame.push_back({event.type, event.code, event.value != 0 ? event.value : 0});
      return;
    case EV_REL:
      if (!device.relativeAxes.contains(event.code) || event.value == 0) return;
      file.frame.push_back(event);
      return;
    // No codes are recorded for the remaining types, so the declared type alone lets them through.
    default:
      file.frame.push_back(event);
      return;
  }
}

// Releases the keys still held, as the kernel does when an input device goes. With key 30 down and
// no pending events, the device's list gains a release of 30 and a SYN_REPORT. With no key down,
// an unfinished frame is discarded.
void EmulatedUinput::Destroy(File& file) {
  if (file.state == State::kCreated) {
    std::vector<UinputEvent>& delivered = m_devices[*file.created].events;
    // Pending events of an unfinished frame are passed on by the release's report.
    if (!file.keysDown.empty()) {
      delivered.insert(delivered.end(), file.frame.begin(), file.frame.end());
      for (unsigned code : file.keysDown) {
        delivered.push_back({EV_KEY, static_cast<std::uint16_t>(code), 0});
      }
      delivered.push_back({EV_SYN, SYN_REPORT, 0});
    }
    // The entry is marked and kept, so tests can still read its events and the indexes held by
    // other files stay right.
    m_devices[*file.created].destroyed = true;
  }
  // The kernel frees the device: a later one starts from nothing.
  file = File{};
}
