#include "platform/Services.h"

#include "platform/linux/usb/LibusbDeviceAccess.h"
#include "platform/linux/ui/LinuxErrorBox.h"
#include "platform/linux/system/LinuxSystem.h"
#include "platform/linux/system/PosixSharedMemory.h"
#include "platform/linux/x11/X11CompanionWindows.h"

Services& SystemServices() {
  static LinuxClock clock;
  static X11CompanionWindows companion;
  static StderrDebugOutput debug;
  static LibusbDeviceAccess device(&std::chrono::steady_clock::now, &debug);
  static LinuxErrorBox errorBox(debug);
  static FlockInstanceLock instanceLock(&debug);
  static LinuxProcessInfo process;
  static PosixSharedMemory sharedMemory(&debug);
  static LinuxThreads threads;
  static Services services{&clock,        &companion, &debug,        &device, &errorBox,
                           &instanceLock, &process,   &sharedMemory, &threads};
  return services;
}
