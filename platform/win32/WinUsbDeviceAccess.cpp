/*
 * Turns each device operation into a system call and passes handles and results on as plain
 * values. A path lookup depends on its order: EnumFirstInterface fills m_interfaceData, the size
 * query and the detail read name that interface again, and DetailDevicePath reads the record that
 * AllocateDetail remembered. The opened file then gives the WinUSB interface that the pipe calls
 * take. Failures are told apart only by the thread's last error, so LastProblem and LastErrorText
 * must be asked before another call replaces it.
 */
#include "platform/win32/WinUsbDeviceAccess.h"

#include <cstddef>
#include <cwchar>

#include "platform/win32/WinUsbLibrary.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts pass to the wide API as they are");

namespace {

// Copies field by field, so nothing depends on the two structures having the same layout.
GUID ToGuid(const Guid& guid) {
  GUID g{};
  g.Data1 = guid.data1;
  g.Data2 = guid.data2;
  g.Data3 = guid.data3;
  for (int i = 0; i < 8; ++i) g.Data4[i] = guid.data4[i];
  return g;
}

HDEVINFO AsList(SystemHandle list) { return reinterpret_cast<HDEVINFO>(list); }
HANDLE AsFile(SystemHandle file) { return reinterpret_cast<HANDLE>(file); }
WINUSB_INTERFACE_HANDLE AsUsb(SystemHandle usb) {
  return reinterpret_cast<WINUSB_INTERFACE_HANDLE>(usb);
}
PSP_DEVICE_INTERFACE_DETAIL_DATA_W AsDetail(SystemHandle detail) {
  return reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail);
}

// The path starts 4 bytes into the record, right after the DWORD cbSize. The structure's sizeof
// would be too much, since it also counts the path's first character.
constexpr std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

}  // namespace

SystemHandle WinUsbDeviceAccess::GetPresentInterfaces(const Guid& guid) {
  const GUID g = ToGuid(guid);
  const HDEVINFO list =
      SetupDiGetClassDevsW(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // SetupAPI reports failure here as INVALID_HANDLE_VALUE, not as null.
  if (list == INVALID_HANDLE_VALUE) return kInvalidHandle;
  return reinterpret_cast<SystemHandle>(list);
}

bool WinUsbDeviceAccess::EnumFirstInterface(SystemHandle list, const Guid& guid) {
  const GUID g = ToGuid(guid);
  m_interfaceData = {};
  // SetupAPI refuses the structure unless cbSize holds its size before the call.
  m_interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  return SetupDiEnumDeviceInterfaces(AsList(list), nullptr, &g, 0, &m_interfaceData) != FALSE;
}

std::uint32_t WinUsbDeviceAccess::QueryInterfaceDetailSize(SystemHandle list) {
  // Fails by design (the buffer is missing); only the size it reports counts.
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailW(AsList(list), &m_interfaceData, nullptr, 0, &size, nullptr);
  // Still 0 when the query failed before it could report a size; the port takes that as a failure.
  return size;
}

SystemHandle WinUsbDeviceAccess::AllocateDetail(std::uint32_t bytes) {
  const HLOCAL record = LocalAlloc(LMEM_FIXED, bytes);
  if (record == nullptr) return kNullHandle;
  // Only the newest record is remembered: after a second allocation, DetailDevicePath gives an
  // empty path for the first.
  m_detail = reinterpret_cast<SystemHandle>(record);
  m_detailBytes = bytes;
  return m_detail;
}

bool WinUsbDeviceAccess::ReadInterfaceDetail(SystemHandle list, SystemHandle detail,
                                             std::uint32_t bytes) {
  // The record's fixed part must fit before its size field may be written.
  if (bytes < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    // No system call has failed at this point, so the code is set by hand; LastProblem turns it
    // into kOther.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  const PSP_DEVICE_INTERFACE_DETAIL_DATA_W record = AsDetail(detail);
  // cbSize names the fixed structure, not the allocated `bytes`; the call fails with any other
  // value. The full size goes in as an argument.
  record->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  DWORD size = bytes;
  return SetupDiGetDeviceInterfaceDetailW(AsList(list), &m_interfaceData, record, bytes, &size,
                                          nullptr) != FALSE;
}

std::u16string_view WinUsbDeviceAccess::DetailDevicePath(SystemHandle detail) {
  // The size of a record other than the remembered one is unknown, so it gives an empty view
  // instead of a read without a bound.
  if (detail != m_detail || m_detailBytes <= kPathOffset) return {};
  // Whole UTF-16 units that fit after the offset: a record of 104 bytes has room for (104 - 4) / 2
  // = 50, and the search for the terminator stops there. The view points into the record and
  // copies nothing.
  const std::size_t room = (m_detailBytes - kPathOffset) / sizeof(wchar_t);
  const wchar_t* path = AsDetail(detail)->DevicePath;
  return {reinterpret_cast<const char16_t*>(path), wcsnlen(path, room)};
}

void WinUsbDeviceAccess::FreeDetail(SystemHandle detail) {
  LocalFree(reinterpret_cast<HLOCAL>(detail));
  // Forgetting the record makes a later DetailDevicePath with the old handle return an empty view
  // instead of reading freed memory.
  if (detail == m_detail) {
    m_detail = kNullHandle;
    m_detailBytes = 0;
  }
}

void WinUsbDeviceAccess::DestroyInterfaceList(SystemHandle list) {
  SetupDiDestroyDeviceInfoList(AsList(list));
}

SystemHandle WinUsbDeviceAccess::OpenDeviceFile(const char16_t* path) {
  // WinUsb_Initialize needs a file opened with FILE_FLAG_OVERLAPPED, although ReadPipe passes no
  // OVERLAPPED and therefore waits.
  const HANDLE file =
      CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidHandle;
  return reinterpret_cast<SystemHandle>(file);
}

void WinUsbDeviceAccess::CloseDeviceFile(SystemHandle file) { CloseHandle(AsFile(file)); }

SystemHandle WinUsbDeviceAccess::InitializeInterface(SystemHandle file) {
  const WinUsbFunctions* winUsb = WinUsb();
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  // A library that did not load counts as a failed initialize: WinUsb() has then set the last
  // error to the load's code, which the caller reads in the usual way.
  if (winUsb == nullptr || !winUsb->initialize(AsFile(file), &usb)) return kNullHandle;
  return reinterpret_cast<SystemHandle>(usb);
}

// The calls below take an interface handle, which exists only once the library has loaded.
void WinUsbDeviceAccess::FreeInterface(SystemHandle usb) { WinUsb()->free(AsUsb(usb)); }

// On failure `speed` keeps its old value, as do the outputs of the two queries below.
bool WinUsbDeviceAccess::QueryDeviceSpeed(SystemHandle usb, std::uint8_t& speed) {
  UCHAR value = 0;
  // Goes in as the buffer's size in bytes and must match the single UCHAR.
  ULONG length = 1;
  if (!WinUsb()->queryDeviceInformation(AsUsb(usb), DEVICE_SPEED, &length, &value)) return false;
  speed = value;
  return true;
}

bool WinUsbDeviceAccess::QueryEndpointCount(SystemHandle usb, std::uint8_t& endpointCount) {
  USB_INTERFACE_DESCRIPTOR descriptor{};
  if (!WinUsb()->queryInterfaceSettings(AsUsb(usb), 0, &descriptor)) return false;
  endpointCount = descriptor.bNumEndpoints;
  return true;
}

bool WinUsbDeviceAccess::QueryPipe(SystemHandle usb, std::uint8_t pipeIndex, PipeInfo& pipe) {
  WINUSB_PIPE_INFORMATION info{};
  if (!WinUsb()->queryPipe(AsUsb(usb), 0, pipeIndex, &info)) return false;
  pipe.pipeType = static_cast<std::uint8_t>(info.PipeType);
  pipe.pipeId = info.PipeId;
  pipe.maximumPacketSize = info.MaximumPacketSize;
  return true;
}

WinUsbCalls::ReadStatus WinUsbDeviceAccess::ReadPipe(SystemHandle usb, std::uint8_t pipeId,
                                                     std::uint8_t* buffer, std::uint32_t length,
                                                     std::uint32_t& transferred) {
  ULONG got = 0;
  const BOOL ok = WinUsb()->readPipe(AsUsb(usb), pipeId, buffer, length, &got, nullptr);
  // Keeps the count within the buffer: with a length of 8, a reported 64 becomes 8. It is set
  // before the result is looked at, so a failed read also reports its bytes.
  transferred = got < length ? got : length;
  if (ok) return ReadStatus::kOk;
  // Reading the code leaves it in place for LastErrorText.
  return GetLastError() == ERROR_IO_PENDING ? ReadStatus::kPending : ReadStatus::kFailed;
}

void WinUsbDeviceAccess::AbortPipe(SystemHandle usb, std::uint8_t pipeId) {
  // Only a read of an interface that WinUSB gave can be waiting: the library is loaded.
  WinUsb()->abortPipe(AsUsb(usb), pipeId);
}

std::optional<std::u16string> WinUsbDeviceAccess::LastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // `text`, hence the cast of a pointer to a pointer. LocalFree must release it.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (text == nullptr) return std::nullopt;
  std::optional<std::u16string> result;
  // The length leaves out the terminator. The text is copied here because the system's buffer is
  // freed next.
  if (length != 0) result.emplace(reinterpret_cast<const char16_t*>(text), length);
  LocalFree(text);
  return result;
}

DeviceProblem WinUsbDeviceAccess::LastProblem() {
  // Reading the code leaves it in place for LastErrorText; nothing is written anywhere.
  switch (GetLastError()) {
    case ERROR_NO_MORE_ITEMS:  // no present interface of the GUID
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_SUCH_DEVINST:
    case ERROR_DEVICE_NOT_CONNECTED:
      return DeviceProblem::kNotFound;
    // A WinUSB device opens for one program at a time and needs no rights beyond a user's,
    // so a refused open means another program holds it.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return DeviceProblem::kBusy;
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
      return DeviceProblem::kUnanswered;
    // Also takes the codes of a WinUSB library that did not load, such as ERROR_MOD_NOT_FOUND.
    default:
      return DeviceProblem::kOther;
  }
}
