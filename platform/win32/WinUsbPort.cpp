#include "platform/win32/WinUsbPort.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kPipeControl = 0;
constexpr std::uint8_t kPipeIsochronous = 1;
constexpr std::uint8_t kPipeInterrupt = 3;

bool IsIn(std::uint8_t pipeId) { return (pipeId & 0x80) != 0; }

bool HoldsHandle(SystemHandle handle) { return handle != kNullHandle && handle != kInvalidHandle; }

}  // namespace

bool WinUsbPort::FindDevicePath(const Guid& guid, char16_t (&path)[kDevicePathChars],
                                OpenResult& result) {
  const SystemHandle list = m_calls.GetPresentInterfaces(guid);
  if (list == kInvalidHandle) {
    result.problem = m_calls.LastProblem();
    return false;
  }
  // The two traced failures take their text and kind before the list goes, whose release may
  // change the last error.
  const auto traced = [&] {
    result.systemText = m_calls.LastErrorText();
    result.problem = m_calls.LastProblem();
    m_calls.DestroyInterfaceList(list);
    return false;
  };
  if (!m_calls.EnumFirstInterface(list, guid)) return traced();

  const std::uint32_t size = m_calls.QueryInterfaceDetailSize(list);
  if (size == 0) return traced();

  const SystemHandle detail = m_calls.AllocateDetail(size);
  if (detail == kNullHandle) {
    result.problem = m_calls.LastProblem();
    m_calls.DestroyInterfaceList(list);
    return false;
  }

  bool found = false;
  if (m_calls.ReadInterfaceDetail(list, detail, size)) {
    const std::u16string_view source = m_calls.DetailDevicePath(detail);
    if (source.size() < static_cast<std::size_t>(kDevicePathChars)) {
      std::size_t i = 0;
      for (; i < source.size() && source[i] != u'\0'; ++i) path[i] = source[i];
      path[i] = u'\0';
      found = true;
    }
  }
  if (!found) result.problem = m_calls.LastProblem();
  m_calls.FreeDetail(detail);
  m_calls.DestroyInterfaceList(list);
  return found;
}

DevicePort::OpenResult WinUsbPort::Open(const Guid& guid) {
  {
    const std::lock_guard lock(m_mutex);
    m_cancelled = false;
  }
  OpenResult result;
  m_link.interfaceHandle = kNullHandle;
  m_link.interruptPipeId = 0;

  char16_t path[kDevicePathChars];
  m_link.fileHandle =
      FindDevicePath(guid, path, result) ? m_calls.OpenDeviceFile(path) : kInvalidHandle;
  if (m_link.fileHandle == kInvalidHandle) {
    // A failed CreateFileW is not traced; its kind still counts.
    if (result.problem == DeviceProblem::kNone) result.problem = m_calls.LastProblem();
    m_link.interfaceHandle = kInvalidHandle;
    return result;
  }

  const SystemHandle usb = m_calls.InitializeInterface(m_link.fileHandle);
  if (!HoldsHandle(usb)) {
    result.problem = m_calls.LastProblem();
    m_calls.CloseDeviceFile(m_link.fileHandle);
    m_link.fileHandle = kInvalidHandle;
    m_link.interfaceHandle = kInvalidHandle;
    return result;
  }
  m_link.interfaceHandle = usb;
  result.opened = true;
  result.problem = DeviceProblem::kNone;

  // From here the link is open; a failing query only ends the classification early. The speed
  // itself is not used; a device that fails its query is left without an interrupt pipe.
  const auto classified = [&] {
    result.reportLength = m_link.reportLength;
    return result;
  };
  std::uint8_t speed = 0;
  if (!m_calls.QueryDeviceSpeed(usb, speed)) return classified();

  std::uint8_t endpointCount = 0;
  if (!m_calls.QueryEndpointCount(usb, endpointCount)) return classified();

  for (unsigned index = 0; index < endpointCount; ++index) {
    WinUsbCalls::PipeInfo pipe{};
    if (!m_calls.QueryPipe(usb, static_cast<std::uint8_t>(index), pipe)) return classified();
    if (pipe.pipeType == kPipeControl || pipe.pipeType == kPipeIsochronous) return classified();
    // Bulk pipes are passed over: the box reports on its interrupt-IN pipe alone.
    if (pipe.pipeType == kPipeInterrupt && IsIn(pipe.pipeId)) {
      m_link.interruptPipeId = pipe.pipeId;
      m_link.reportLength = pipe.maximumPacketSize;
    }
  }
  return classified();
}

DevicePort::ReadResult WinUsbPort::Read(std::span<std::uint8_t> buffer) {
  ReadResult result;
  {
    const std::lock_guard lock(m_mutex);
    if (m_cancelled) {
      result.outcome = ReadOutcome::kCancelled;
      return result;
    }
    m_reading = true;
  }
  const std::uint32_t request =
      std::min<std::uint32_t>(m_link.reportLength, static_cast<std::uint32_t>(buffer.size()));
  std::uint32_t transferred = 0;
  const WinUsbCalls::ReadStatus status = m_calls.ReadPipe(
      m_link.interfaceHandle, m_link.interruptPipeId, buffer.data(), request, transferred);
  result.length = std::min(transferred, request);
  bool cancelled = false;
  {
    const std::lock_guard lock(m_mutex);
    m_reading = false;
    cancelled = m_cancelled;
  }
  // A pending read is one that went on; the loop reads again.
  if (status != WinUsbCalls::ReadStatus::kFailed) {
    result.outcome = ReadOutcome::kReport;
  } else if (cancelled) {
    result.outcome = ReadOutcome::kCancelled;
  } else {
    result.outcome = ReadOutcome::kFailed;
    result.systemText = m_calls.LastErrorText();
  }
  return result;
}

void WinUsbPort::Cancel() {
  const std::lock_guard lock(m_mutex);
  m_cancelled = true;
  // An abort that comes just before the read has begun to wait finds nothing to end; the
  // reader's owner cancels again until the read has returned.
  if (m_reading) m_calls.AbortPipe(m_link.interfaceHandle, m_link.interruptPipeId);
}

void WinUsbPort::Close() {
  if (HoldsHandle(m_link.interfaceHandle)) m_calls.FreeInterface(m_link.interfaceHandle);
  if (HoldsHandle(m_link.fileHandle)) {
    m_calls.CloseDeviceFile(m_link.fileHandle);
    m_link.fileHandle = kInvalidHandle;
  }
  m_link.interfaceHandle = kNullHandle;
}
