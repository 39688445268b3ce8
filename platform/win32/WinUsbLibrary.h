#pragma once

#include <windows.h>
#include <winusb.h>

// WinUSB's functions, taken from winusb.dll in the system folder and nowhere else.
//
// The program does not import winusb.dll. The loader resolves a program's imports before its
// first instruction runs, and for a library that is not one of the system's known DLLs it
// searches the program's own folder first: a WINUSB.DLL placed beside the program would run
// inside it, with no call of the program able to prevent it (the linker's dependent-load flag,
// which would, is not in the binutils the Windows build uses). Loaded here with
// LOAD_LIBRARY_SEARCH_SYSTEM32, only the system's copy can answer.
struct WinUsbFunctions {
  decltype(&::WinUsb_Initialize) initialize;
  decltype(&::WinUsb_Free) free;
  decltype(&::WinUsb_QueryDeviceInformation) queryDeviceInformation;
  decltype(&::WinUsb_QueryInterfaceSettings) queryInterfaceSettings;
  decltype(&::WinUsb_QueryPipe) queryPipe;
  decltype(&::WinUsb_ReadPipe) readPipe;
  decltype(&::WinUsb_AbortPipe) abortPipe;
};

// Loads the library on the first call, from any thread; later calls return the same table.
// nullptr when it cannot be loaded or lacks one of the functions: the thread's last error is
// then the system's code for why, on every call. Never blocks beyond the first load.
const WinUsbFunctions* WinUsb();
