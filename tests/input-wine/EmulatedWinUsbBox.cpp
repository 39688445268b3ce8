/*
 * Plays a USB box behind the WinUSB calls, steered by a script file and telling what happens in a
 * log file of the same folder. Script lines become a queue of steps: plugs and unplugs take effect
 * when a call looks at the script, while reports wait there for ReadPipe. Handles build on one
 * another: a list gives the path, the path a file, and the file an interface to read from. Files
 * and interfaces carry the number of the plugging they were opened under, so a replug makes them
 * stale.
 */
#include "tests/input-wine/EmulatedWinUsbBox.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr std::uint8_t kFullSpeed = 1;  // DEVICE_SPEED's answer for low and full speed
constexpr std::uint8_t kInterruptPipe = 3;
constexpr std::uint8_t kReportPipe = 0x81;
constexpr std::uint16_t kReportBytes = 8;
constexpr DWORD kScriptLookMs = 5;

constexpr std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

// The path SetupAPI gives a USB interface: its hardware ids, an instance, the class.
std::u16string DevicePathOf(const Guid& guid) {
  // The text has 73 characters, 35 before the brace and 38 for the braced class, so it fits with
  // its terminator.
  char text[128];
  std::snprintf(text, sizeof text,
                "\\\\?\\usb#vid_1209&pid_5701#emulated#{%08lx-%04x-%04x-%02x%02x-"
                "%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned long>(guid.data1), guid.data2, guid.data3, guid.data4[0],
                guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                guid.data4[6], guid.data4[7]);
  return std::u16string(text, text + std::strlen(text));
}

}  // namespace

// With no folder the box starts unplugged and stays so, since ReadScript then returns before it
// can queue a plug. The last two members depend on m_folder, as folder has been moved from, so
// m_folder must be declared before m_plugged, and m_plugged before m_instance.
EmulatedWinUsbBox::EmulatedWinUsbBox(const Guid& interfaceClass, std::wstring folder)
    : m_class(interfaceClass),
      m_folder(std::move(folder)),
      m_path(DevicePathOf(interfaceClass)),
      m_plugged(!m_folder.empty()),
      m_instance(m_plugged ? 1 : 0) {}

void EmulatedWinUsbBox::Log(const std::string& line) {
  if (m_folder.empty()) return;
  const HANDLE log = ::CreateFileW((m_folder + L"\\log").c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(log);
}

void EmulatedWinUsbBox::ReadScript() {
  if (m_folder.empty()) return;
  const DWORD error = ::GetLastError();  // looking at the script is no system call of the box
  // The script may appear later than the box: opening is tried at each look until it works. The
  // handle then stays open, and its file position makes each look take in only what was appended.
  if (m_script == INVALID_HANDLE_VALUE) {
    m_script = ::CreateFileW((m_folder + L"\\script").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  char buffer[4096];
  DWORD got = 0;
  while (m_script != INVALID_HANDLE_VALUE &&
         ::ReadFile(m_script, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    m_partialLine.append(buffer, got);
  }
  // Only whole lines are parsed; a tail with no newline waits in m_partialLine for its rest. Bytes
  // are hex, so "report 00 1f" queues a packet of two bytes, 0 and 31. A line with an unknown
  // first word is dropped.
  for (std::size_t end; (end = m_partialLine.find('\n')) != std::string::npos;) {
    std::istringstream line(m_partialLine.substr(0, end));
    m_partialLine.erase(0, end + 1);
    std::string word;
    line >> word;
    if (word == "report") {
      Step step{Step::Kind::kReport, {}};
      for (std::string byte; line >> byte;) {
        step.packet.push_back(static_cast<std::uint8_t>(std::strtoul(byte.c_str(), nullptr, 16)));
      }
      m_steps.push_back(std::move(step));
    } else if (word == "unplug") {
      m_steps.push_back({Step::Kind::kUnplug, {}});
    } else if (word == "plug") {
      m_steps.push_back({Step::Kind::kPlug, {}});
    }
  }
  ::SetLastError(error);
}

// Stops at the first report while the box is plugged in, so an unplug written after a report waits
// until ReadPipe has handed that report out in full. If the box is plugged in on return, the queue
// is empty or has a report in front, which ReadPipe relies on.
void EmulatedWinUsbBox::ApplyPlugging() {
  ReadScript();
  while (!m_steps.empty()) {
    const Step& step = m_steps.front();
    if (step.kind == Step::Kind::kReport) {
      // A box that is not there sends nothing.
      if (m_plugged) return;
    } else if (step.kind == Step::Kind::kUnplug) {
      m_plugged = false;
    } else if (!m_plugged) {
      // A plug counts only after an unplug. From instance 1, "unplug" and "plug" read in one look
      // leave m_plugged true but m_instance at 2, and only that number tells old handles from new.
      m_plugged = true;
      ++m_instance;
    }
    m_steps.pop_front();
  }
}

bool EmulatedWinUsbBox::Usable(const std::map<SystemHandle, std::uint32_t>& live,
                               SystemHandle handle) {
  const auto found = live.find(handle);
  if (found == live.end()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The script is looked at before the comparison, so an unplug that is already due fails this
  // very call.
  ApplyPlugging();
  if (!m_plugged || found->second != m_instance) {
    ::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return false;
  }
  return true;
}

SystemHandle EmulatedWinUsbBox::GetPresentInterfaces(const Guid& guid) {
  ApplyPlugging();
  const SystemHandle list = NewHandle();
  m_lists.insert(list);
  // What the list holds is fixed here: a later unplug does not empty it, and opening the path is
  // what fails then. With no box present the list is still handed out, and EnumFirstInterface
  // reports the absence.
  if (m_plugged && guid == m_class) m_listsWithInterface.insert(list);
  return list;
}

bool EmulatedWinUsbBox::EnumFirstInterface(SystemHandle list, const Guid& guid) {
  if (m_lists.count(list) == 0) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (m_listsWithInterface.count(list) == 0 || !(guid == m_class)) {
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  return true;
}

std::uint32_t EmulatedWinUsbBox::QueryInterfaceDetailSize(SystemHandle list) {
  if (m_lists.count(list) == 0) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (m_listsWithInterface.count(list) == 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);  // no interface was found to ask about
    return 0;
  }
  // The call fails for the missing buffer and names the size.
  ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
  // For the 73-character path this is 4 + 74 * 2 = 152 bytes: the DWORD size field, then two-byte
  // characters with the terminator.
  return static_cast<std::uint32_t>(kPathOffset + (m_path.size() + 1) * sizeof(wchar_t));
}

bool EmulatedWinUsbBox::ReadInterfaceDetail(SystemHandle list, SystemHandle detail,
                                            std::uint32_t bytes) {
  // As the real adapter: the record's fixed part must fit before its size field is written.
  if (bytes < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  if (m_lists.count(list) == 0) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (m_listsWithInterface.count(list) == 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (bytes < kPathOffset + (m_path.size() + 1) * sizeof(wchar_t)) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  auto* record = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail);
  record->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  std::memcpy(record->DevicePath, m_path.c_str(), (m_path.size() + 1) * sizeof(wchar_t));
  return true;
}

void EmulatedWinUsbBox::DestroyInterfaceList(SystemHandle list) {
  m_lists.erase(list);
  m_listsWithInterface.erase(list);
}

SystemHandle EmulatedWinUsbBox::OpenDeviceFile(const char16_t* path) {
  ApplyPlugging();
  if (!m_plugged || m_path != path) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return kInvalidHandle;
  }
  // A file left open from before a replug does not block, as its instance is an older one.
  for (const auto& [file, instance] : m_files) {
    // A WinUSB device has one opener at a time.
    if (instance == m_instance) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return kInvalidHandle;
    }
  }
  const SystemHandle file = NewHandle();
  m_files[file] = m_instance;
  Log("open");
  return file;
}

void EmulatedWinUsbBox::CloseDeviceFile(SystemHandle file) {
  if (m_files.erase(file) != 0) Log("closed");
}

SystemHandle EmulatedWinUsbBox::InitializeInterface(SystemHandle file) {
  if (!Usable(m_files, file)) return kNullHandle;
  const SystemHandle usb = NewHandle();
  m_interfaces[usb] = m_files[file];
  return usb;
}

void EmulatedWinUsbBox::FreeInterface(SystemHandle usb) { m_interfaces.erase(usb); }

bool EmulatedWinUsbBox::QueryDeviceSpeed(SystemHandle usb, std::uint8_t& speed) {
  if (!Usable(m_interfaces, usb)) return false;
  speed = kFullSpeed;
  return true;
}

bool EmulatedWinUsbBox::QueryEndpointCount(SystemHandle usb, std::uint8_t& endpointCount) {
  if (!Usable(m_interfaces, usb)) return false;
  endpointCount = 1;
  return true;
}

bool EmulatedWinUsbBox::QueryPipe(SystemHandle usb, std::uint8_t pipeIndex, PipeInfo& pipe) {
  if (!Usable(m_interfaces, usb)) return false;
  if (pipeIndex != 0) {
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  pipe.pipeType = kInterruptPipe;
  pipe.pipeId = kReportPipe;
  pipe.maximumPacketSize = kReportBytes;
  return true;
}

WinUsbCalls::ReadStatus EmulatedWinUsbBox::ReadPipe(SystemHandle usb, std::uint8_t pipeId,
                                                    std::uint8_t* buffer, std::uint32_t length,
                                                    std::uint32_t& transferred) {
  transferred = 0;
  if (!Usable(m_interfaces, usb)) {
    Log("failed " + std::to_string(::GetLastError()));
    return ReadStatus::kFailed;
  }
  if (pipeId != kReportPipe) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return ReadStatus::kFailed;
  }
  Log("reading " + std::to_string(m_delivered));
  // An abort that came before this read began is not this read's.
  m_aborted = false;
  for (;;) {
    // Plugs and unplugs first: they are what the script says comes before its next report.
    ApplyPlugging();
    if (!m_plugged || m_interfaces[usb] != m_instance) {
      ::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      Log("failed " + std::to_string(ERROR_DEVICE_NOT_CONNECTED));
      return ReadStatus::kFailed;
    }
    // A waiting report wins over an abort. With neither, the loop has no time-out and goes on
    // until one comes or the box is unplugged.
    if (!m_steps.empty()) break;
    if (m_aborted.exchange(false)) {
      ::SetLastError(ERROR_OPERATION_ABORTED);
      Log("failed " + std::to_string(ERROR_OPERATION_ABORTED));
      return ReadStatus::kFailed;
    }
    ::Sleep(kScriptLookMs);
  }
  std::vector<std::uint8_t>& packet = m_steps.front().packet;
  // With a 10-byte packet and room for 8, this read gives 8 bytes and the next gives 2;
  // m_delivered rises only after the second.
  const std::size_t taken = packet.size() < length ? packet.size() : length;
  std::memcpy(buffer, packet.data(), taken);
  transferred = static_cast<std::uint32_t>(taken);
  // What did not fit stays for the next read.
  packet.erase(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(taken));
  if (packet.empty()) {
    m_steps.pop_front();
    ++m_delivered;
  }
  return ReadStatus::kOk;
}

// Only sets a flag, which a waiting ReadPipe takes and clears when it next finds no report queued.
// ReadPipe blocks its thread, so ending a wait needs this call from another one.
void EmulatedWinUsbBox::AbortPipe(SystemHandle, std::uint8_t) { m_aborted = true; }
