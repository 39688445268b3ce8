/*
 * Drives a virtual keyboard and mouse through the kernel's uinput node. Open gets the descriptor
 * and lets SetUp declare the keys and axes, name the device and create it; after that the sending
 * methods build small event arrays and pass them to Write. The descriptor m_fd is the only state
 * that changes: -1 means no device, and a failed set-up puts it back to -1 so that Open can be
 * tried again.
 */
#include "platform/linux/input/UinputSyntheticInput.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/linux/input/LinuxInputCodes.h"

namespace {

// UI_DEV_SETUP came with this version of the interface (Linux 4.5).
constexpr unsigned kSetupVersion = 5;

std::string ErrorText(int error) { return std::generic_category().message(error); }

// Repeats a request that a signal interrupted, so a signal during start-up does not count as a
// refusal. On false, errno is still that of the last attempt, which SetUp's fail relies on.
bool Control(int fd, unsigned long request, unsigned long value) {
  int result;
  do {
    result = ioctl(fd, request, value);
  } while (result < 0 && errno == EINTR);
  return result >= 0;
}

input_event Event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}

}  // namespace

// With the three bytes of "aé" and maxBytes 2, end starts at the second byte of é, steps back to 1
// and the result is "a". A name that fits is returned whole.
std::string CutUtf8(const std::string& name, std::size_t maxBytes) {
  if (name.size() <= maxBytes) return name;
  std::size_t end = maxBytes;
  // Back to the first byte of the sequence that would be split (continuation bytes: 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

UinputSyntheticInput::UinputSyntheticInput(std::string deviceName, std::string setupCommand,
                                           std::string node)
    : m_deviceName(CutUtf8(deviceName, UINPUT_MAX_NAME_SIZE - 1)),
      m_setupCommand(std::move(setupCommand)),
      m_node(std::move(node)) {}

UinputSyntheticInput::~UinputSyntheticInput() {
  if (m_fd < 0) return;
  Control(m_fd, UI_DEV_DESTROY, 0);
  close(m_fd);
}

bool UinputSyntheticInput::Open(std::string& whyNot) {
  if (m_fd >= 0) return true;
  m_fd = open(m_node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) {
    // Saved at once, because building the text below may change errno.
    const int error = errno;
    switch (error) {
      case EACCES:
      case EPERM:
        whyNot = m_node + " is closed to this user (run 'sudo " + m_setupCommand + "' once)";
        break;
      case ENOENT:
      case ENODEV:
      case ENXIO:
        whyNot = m_node + " is missing (load the kernel's uinput module: 'sudo modprobe uinput')";
        break;
      default:
        whyNot = m_node + " cannot be opened (" + ErrorText(error) + ")";
        break;
    }
    return false;
  }
  const char* step = "";
  int error = 0;
  if (!SetUp(step, error)) {
    whyNot = m_node + " refused the virtual device (" + step + ": " + ErrorText(error) + ")";
    // Closing and resetting m_fd keeps the destructor from destroying a device that was not
    // created, and makes the next Open start from the beginning.
    close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

// The order matters: the kernel accepts event types, keys, axes and the name only before
// UI_DEV_CREATE.
bool UinputSyntheticInput::SetUp(const char*& step, int& error) {
  const auto fail = [&](const char* what) {
    step = what;
    error = errno;
    return false;
  };
  unsigned version = 0;
  if (ioctl(m_fd, UI_GET_VERSION, &version) < 0) return fail("version");
  if (version < kSetupVersion) {
    // Set by hand, since the version request itself succeeded and errno says nothing about an
    // interface that is too old.
    step = "version";
    error = ENOTSUP;
    return false;
  }
  for (unsigned long type : {EV_SYN, EV_KEY, EV_REL}) {
    if (!Control(m_fd, UI_SET_EVBIT, type)) return fail("event types");
  }
  // Walks the enum by number, so the keys must have consecutive values from kFirstInputKey to
  // kLastInputKey. Mouse buttons go through the same request, as the kernel counts BTN_* codes as
  // keys.
  for (auto k = static_cast<int>(kFirstInputKey); k <= static_cast<int>(kLastInputKey); ++k) {
    if (!Control(m_fd, UI_SET_KEYBIT, EvdevCode(static_cast<InputKey>(k)))) return fail("keys");
  }
  for (unsigned long axis : {REL_X, REL_Y, REL_WHEEL}) {
    if (!Control(m_fd, UI_SET_RELBIT, axis)) return fail("axes");
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.version = 1;
  // The constructor cut the name to one byte less than the field, and setup starts zeroed, so a
  // terminating zero is left after the copy.
  std::memcpy(setup.name, m_deviceName.data(), m_deviceName.size());
  if (ioctl(m_fd, UI_DEV_SETUP, &setup) < 0) return fail("name");
  if (!Control(m_fd, UI_DEV_CREATE, 0)) return fail("create");
  return true;
}

bool UinputSyntheticInput::Send(InputKey key, bool down) {
  // None has no code of its own to send. A closed device is refused later, in Write.
  if (key == InputKey::None) return false;
  const input_event events[2] = {Event(EV_KEY, EvdevCode(key), down ? 1 : 0),
                                 Event(EV_SYN, SYN_REPORT, 0)};
  return Write(events, 2);
}

bool UinputSyntheticInput::MovePointer(int dx, int dy) {
  if (m_fd < 0) return false;
  // Room for both axes and the report. A move of (3, 0) writes two events, REL_X 3 and the report;
  // a move of (0, 0) writes nothing and counts as done.
  input_event events[3];
  std::size_t count = 0;
  if (dx != 0) events[count++] = Event(EV_REL, REL_X, dx);
  if (dy != 0) events[count++] = Event(EV_REL, REL_Y, dy);
  if (count == 0) return true;
  events[count++] = Event(EV_SYN, SYN_REPORT, 0);
  return Write(events, count);
}

bool UinputSyntheticInput::Scroll(int steps) {
  if (m_fd < 0) return false;
  if (steps == 0) return true;
  const input_event events[2] = {Event(EV_REL, REL_WHEEL, steps), Event(EV_SYN, SYN_REPORT, 0)};
  return Write(events, 2);
}

bool UinputSyntheticInput::Write(const input_event* events, std::size_t count) {
  if (m_fd < 0) return false;
  const std::size_t bytes = count * sizeof *events;
  ssize_t written;
  do {
    written = write(m_fd, events, bytes);
  } while (written < 0 && errno == EINTR);
  // A partial write counts as failure, and the remaining events are not sent afterwards.
  return written == static_cast<ssize_t>(bytes);
}
