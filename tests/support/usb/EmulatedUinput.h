#pragma once

#include <linux/input.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/usb/EmulatedSwitchBox.h"

// One input event as a reader of the virtual device's event node would get it.
struct UinputEvent {
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
  bool operator==(const UinputEvent&) const = default;
};

// The kernel's /dev/uinput in a umockdev testbed: each open file is a device of its own that
// goes through the kernel's states (new, set up, created) and refuses what the kernel refuses:
// bits out of range or after the creation (EINVAL), a set-up without a name or after the
// creation (EINVAL), a creation before the set-up or a second one (EINVAL, as the kernel says
// it), a write before the creation that is not a legacy set-up record (EINVAL), a write of less
// than one event (EINVAL). A write of whole events and a part takes the whole ones and returns
// their size, as the kernel does. Unknown requests fail with EINVAL.
//
// What it records is what the input core would pass on: an event of a type or code the device
// did not declare is dropped, a key press or release that does not change the key's state is
// dropped, and the events of a frame are delivered only with the SYN_REPORT that ends it (a
// report of an empty frame is dropped). Destroying the device (UI_DEV_DESTROY) first releases
// every key still down, in one frame, as the kernel does. The kernel also destroys the device
// when its file is closed; the emulation does not see a close (umockdev tells the handler
// nothing of it); DescriptorsOpenHere says whether a file of this process is still open.
class EmulatedUinput {
 public:
  struct Config {
    // What UI_GET_VERSION answers (5 since Linux 4.5, the first with UI_DEV_SETUP).
    unsigned version = 5;
    // The node's mode when it appears; nothing: as umockdev makes it.
    std::optional<unsigned> nodeMode = {};
  };

  // A device as the kernel knows it once created.
  struct Device {
    std::string name;
    std::uint16_t bustype = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint16_t version = 0;
    std::set<unsigned> eventTypes;
    std::set<unsigned> keys;
    std::set<unsigned> relativeAxes;
    std::vector<UinputEvent> events;  // delivered, in order
    bool destroyed = false;
  };

  explicit EmulatedUinput(UsbTestbed& testbed) : EmulatedUinput(testbed, Config{}) {}
  EmulatedUinput(UsbTestbed& testbed, Config config);
  ~EmulatedUinput();
  EmulatedUinput(const EmulatedUinput&) = delete;
  EmulatedUinput& operator=(const EmulatedUinput&) = delete;

  // "/dev/uinput" as a process under the testbed sees it.
  static constexpr const char* kNode = "/dev/uinput";

  // Sets the node's mode, as a udev rule does.
  void SetNodeMode(unsigned mode);
  // How many descriptors of this process have the node open (the emulation is not told of a
  // close, so it asks the process).
  int DescriptorsOpenHere() const;

  // Every device created so far, in the order of creation (destroyed ones included).
  std::vector<Device> Devices();
  // The events delivered by the one device created so far; fails the test when there is not
  // exactly one.
  std::vector<UinputEvent> EventsOfOnlyDevice();
  // How many events every device has delivered so far: cheap enough to poll (a benchmark).
  std::size_t EventCount();

 private:
  enum class State { kNew, kSetUp, kCreated };
  struct File {
    State state = State::kNew;
    Device device;
    std::set<unsigned> keysDown;
    std::vector<UinputEvent> frame;      // events waiting for their SYN_REPORT
    std::optional<std::size_t> created;  // index in m_devices while created
  };
  struct HandlerLink;

  // The handler's request signals: `Request` under the link's lock, or ENODEV once the
  // emulation is gone.
  template <void (EmulatedUinput::*Request)(UMockdevIoctlClient*)>
  static int Handle(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* link);
  static void ClientConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* link);

  void Ioctl(UMockdevIoctlClient* client);
  void Write(UMockdevIoctlClient* client);
  // The set-up of UI_DEV_SETUP and of the legacy record; false (EINVAL) without a name.
  bool SetUp(File& file, const char* name, const input_id& id);
  void Inject(File& file, const UinputEvent& event);
  void Destroy(File& file);

  UsbTestbed& m_testbed;
  Config m_config;
  UMockdevIoctlBase* m_handler = nullptr;
  HandlerLink* m_link = nullptr;  // owned by m_handler

  std::mutex m_mutex;
  std::map<UMockdevIoctlClient*, File> m_files;
  std::vector<Device> m_devices;
};
