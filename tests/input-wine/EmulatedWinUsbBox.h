#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/WinUsbDeviceAccess.h"

// A switch box at the WinUSB adapter's seam, for the Windows program under Wine, where no USB
// device can be attached. It answers every WinUsbCalls call with the results, handles and last
// errors that WinUsbDeviceAccess gives for a real box of the product: one present interface of
// the product's class while plugged (SetupAPI's list, detail record and device path), a device
// file that one opener holds at a time, a full-speed interface with one interrupt-IN pipe 0x81
// of 8 bytes, and a blocking ReadPipe that returns one packet at a time.
//
// What the box does comes from a script file that the test appends lines to while the program
// runs; they take effect in order:
//   report HH HH ...   the box sends this packet on its interrupt pipe (hex bytes)
//   unplug             the box goes away
//   plug               it comes back (a new device instance at the same path)
// A report waits until a read takes it; an unplug or plug behind it waits for that read too.
// As WinUSB does by default (partial reads allowed, no automatic flush), a packet longer than
// the read's buffer fills the buffer and the rest comes with the next read.
//
// At an unplug a read that waits, and every later call on the gone device's handles, fails
// with ERROR_DEVICE_NOT_CONNECTED; enumeration then finds no interface (ERROR_NO_MORE_ITEMS)
// and the old path opens no file (ERROR_FILE_NOT_FOUND). A handle the box never gave fails
// with ERROR_INVALID_HANDLE. The last error's text and the problem it means come from the real
// adapter (this class derives from it), as do the detail record's allocation and the reading of
// the path from it.
//
// What it did goes to a log file, one line each, for the test to wait on:
//   open                      a device file was opened
//   reading N                 a read waits; the box has sent N packets so far
//   failed 1167               a read failed (the code)
//   closed                    the device file was closed
//
// It starts plugged when its folder is given (the script "script" and the log "log" in it);
// without a folder it is never plugged. Emulates one blocking call at a time on the reader
// thread, as WinUsbCalls allows; a waiting read looks at the script every few
// milliseconds.
class EmulatedWinUsbBox final : public WinUsbDeviceAccess {
 public:
  // `folder`: a Windows path; empty: no box.
  EmulatedWinUsbBox(const Guid& interfaceClass, std::wstring folder);

  SystemHandle GetPresentInterfaces(const Guid& guid) override;
  bool EnumFirstInterface(SystemHandle list, const Guid& guid) override;
  std::uint32_t QueryInterfaceDetailSize(SystemHandle list) override;
  bool ReadInterfaceDetail(SystemHandle list, SystemHandle detail, std::uint32_t bytes) override;
  void DestroyInterfaceList(SystemHandle list) override;
  SystemHandle OpenDeviceFile(const char16_t* path) override;
  void CloseDeviceFile(SystemHandle file) override;
  SystemHandle InitializeInterface(SystemHandle file) override;
  void FreeInterface(SystemHandle usb) override;
  bool QueryDeviceSpeed(SystemHandle usb, std::uint8_t& speed) override;
  bool QueryEndpointCount(SystemHandle usb, std::uint8_t& endpointCount) override;
  bool QueryPipe(SystemHandle usb, std::uint8_t pipeIndex, PipeInfo& pipe) override;
  ReadStatus ReadPipe(SystemHandle usb, std::uint8_t pipeId, std::uint8_t* buffer,
                      std::uint32_t length, std::uint32_t& transferred) override;
  // Any thread: a read that waits fails with ERROR_OPERATION_ABORTED at its next look.
  void AbortPipe(SystemHandle usb, std::uint8_t pipeId) override;

 private:
  struct Step {
    enum class Kind { kReport, kUnplug, kPlug } kind;
    std::vector<std::uint8_t> packet;
  };
  // Takes the lines appended to the script since the last look.
  void ReadScript();
  // Applies the plugs and unplugs at the front of the script (none behind a report).
  void ApplyPlugging();
  void Log(const std::string& line);
  // Whether `handle` is one of `live` and its device instance is the one plugged now; sets
  // the last error as the system does when not.
  bool Usable(const std::map<SystemHandle, std::uint32_t>& live, SystemHandle handle);
  SystemHandle NewHandle() { return m_nextHandle += 0x10; }

  Guid m_class;
  std::wstring m_folder;
  std::u16string m_path;  // the interface's device path
  bool m_plugged = false;
  std::uint32_t m_instance = 0;  // counts the plugs: handles belong to one instance
  std::uint64_t m_delivered = 0;
  HANDLE m_script = INVALID_HANDLE_VALUE;
  std::string m_partialLine;  // script text after its last complete line
  std::deque<Step> m_steps;
  SystemHandle m_nextHandle = 0x1000;
  std::set<SystemHandle> m_lists;
  std::set<SystemHandle> m_listsWithInterface;    // lists whose enumeration found the box
  std::map<SystemHandle, std::uint32_t> m_files;  // open device files and their instance
  std::map<SystemHandle, std::uint32_t> m_interfaces;
  std::atomic<bool> m_aborted{false};
};
