/*
 * Builds the Windows set of platform services on the first call and gives that same set to every
 * later caller. An object whose constructor takes another one is declared below it, so it is built
 * after it and destroyed before it.
 */
#include "platform/Services.h"

#include "platform/win32/Win32CompanionWindows.h"
#include "platform/win32/Win32ErrorBox.h"
#include "platform/win32/Win32SharedMemory.h"
#include "platform/win32/Win32System.h"
#include "platform/win32/WinUsbDeviceAccess.h"
#include "platform/win32/WinUsbPort.h"

Services& SystemServices() {
  static Win32Clock clock;
  static Win32CompanionWindows companion;
  static Win32DebugOutput debug;
  static WinUsbDeviceAccess winUsb;
  static WinUsbPort device(winUsb);
  static Win32ErrorBox errorBox;
  static MutexInstanceLock instanceLock(&debug);
  static Win32ProcessInfo process;
  static Win32SharedMemory sharedMemory(&debug);
  static Win32Threads threads;
  static Services services{&clock,        &companion, &debug,        &device, &errorBox,
                           &instanceLock, &process,   &sharedMemory, &threads};
  return services;
}
