// Built into the test build of the Windows program (bin/emulated-box/KORVELANIX.EXE), beside
// the program's own entry: before WinMain runs, the program's Services take an emulated box
// (EmulatedWinUsbBox.h) in place of the WinUSB calls. Everything else is the program as it
// ships. The box's folder comes from the environment variable KSW_EMULATED_BOX (a Windows
// path); the box presents the interface class of the product that the program's name selects.
#include <windows.h>

#include <optional>
#include <string>

#include "app/Variant.h"
#include "platform/Services.h"
#include "platform/win32/WinUsbPort.h"
#include "tests/input-wine/EmulatedWinUsbBox.h"

namespace {

std::wstring BoxFolder() {
  wchar_t folder[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"KSW_EMULATED_BOX", folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

Guid ProductClass() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::optional<ProductVariant> variant =
      SelectProductVariant(std::u16string_view(reinterpret_cast<const char16_t*>(path), length));
  return ProfileOf(variant.value_or(ProductVariant::Korvelanix)).deviceInterfaceGuid;
}

// The program's port over the emulated calls, made before WinMain and never destroyed, like
// the Services it goes into.
DevicePort& Port() {
  static EmulatedWinUsbBox* box = new EmulatedWinUsbBox(ProductClass(), BoxFolder());
  static WinUsbPort* port = new WinUsbPort(*box);
  return *port;
}

[[maybe_unused]] const bool g_installed = (SystemServices().device = &Port(), true);

}  // namespace
