// Opens each product's switch box a number of times through the real WinUSB port and calls,
// writes each open's system text to the real debugger output, and prints what each attempt did,
// one line per attempt:
//   attempt <n> <variant> result=<0|1> interface=<invalid|null|open> file=<invalid|open>
//   lists=<taken>/<released> details=<taken>/<released> files=<opened>
// The counts come from a thin layer around the real adapter that counts without changing
// anything. Usage: device_open_probe [attempts]

#include <cstdio>
#include <cstdlib>

#include "app/Variant.h"
#include "platform/win32/Win32System.h"
#include "platform/win32/WinUsbDeviceAccess.h"
#include "platform/win32/WinUsbPort.h"

namespace {

class CountingAccess : public WinUsbDeviceAccess {
 public:
  int listsTaken = 0, listsReleased = 0, detailsTaken = 0, detailsReleased = 0, filesOpened = 0;

  SystemHandle GetPresentInterfaces(const Guid& guid) override {
    const SystemHandle list = WinUsbDeviceAccess::GetPresentInterfaces(guid);
    if (list != kInvalidHandle) ++listsTaken;
    return list;
  }
  void DestroyInterfaceList(SystemHandle list) override {
    ++listsReleased;
    WinUsbDeviceAccess::DestroyInterfaceList(list);
  }
  SystemHandle AllocateDetail(std::uint32_t bytes) override {
    const SystemHandle detail = WinUsbDeviceAccess::AllocateDetail(bytes);
    if (detail != kNullHandle) ++detailsTaken;
    return detail;
  }
  void FreeDetail(SystemHandle detail) override {
    ++detailsReleased;
    WinUsbDeviceAccess::FreeDetail(detail);
  }
  SystemHandle OpenDeviceFile(const char16_t* path) override {
    const SystemHandle file = WinUsbDeviceAccess::OpenDeviceFile(path);
    if (file != kInvalidHandle) ++filesOpened;
    return file;
  }
};

const char* Describe(SystemHandle handle) {
  if (handle == kInvalidHandle) return "invalid";
  if (handle == kNullHandle) return "null";
  return "open";
}

}  // namespace

int main(int argc, char** argv) {
  const int attempts = argc > 1 ? std::atoi(argv[1]) : 3;
  Win32DebugOutput debug;
  for (int n = 1; n <= attempts; ++n) {
    const ProductVariant variant = n % 2 ? ProductVariant::Korvelanix : ProductVariant::Dravmino;
    CountingAccess device;
    WinUsbPort port(device);
    const DevicePort::OpenResult result = port.Open(ProfileOf(variant).deviceInterfaceGuid);
    if (result.systemText) debug.Write(*result.systemText);
    const bool opened = result.opened;
    const WinUsbPort::Link& link = port.CurrentLink();
    std::printf("attempt %d %s result=%d interface=%s file=%s lists=%d/%d details=%d/%d files=%d\n",
                n, variant == ProductVariant::Korvelanix ? "korvelanix" : "dravmino",
                opened ? 1 : 0, Describe(link.interfaceHandle), Describe(link.fileHandle),
                device.listsTaken, device.listsReleased, device.detailsTaken,
                device.detailsReleased, device.filesOpened);
    std::fflush(stdout);
    port.Close();
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
