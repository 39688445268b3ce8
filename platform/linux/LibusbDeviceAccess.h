#pragma once

// Placeholder until the real adapter lands.
#include "platform/DeviceAccess.h"

class LibusbDeviceAccess : public DeviceAccess {
 public:
  SystemHandle GetPresentInterfaces(const Guid&) override { return kInvalidHandle; }
  bool EnumFirstInterface(SystemHandle, const Guid&) override { return false; }
  std::uint32_t QueryInterfaceDetailSize(SystemHandle) override { return 0; }
  SystemHandle AllocateDetail(std::uint32_t) override { return kNullHandle; }
  bool ReadInterfaceDetail(SystemHandle, SystemHandle, std::uint32_t) override { return false; }
  std::u16string_view DetailDevicePath(SystemHandle) override { return {}; }
  void FreeDetail(SystemHandle) override {}
  void DestroyInterfaceList(SystemHandle) override {}
  SystemHandle OpenDeviceFile(const char16_t*) override { return kInvalidHandle; }
  void CloseDeviceFile(SystemHandle) override {}
  SystemHandle InitializeInterface(SystemHandle) override { return kNullHandle; }
  void FreeInterface(SystemHandle) override {}
  bool QueryDeviceSpeed(SystemHandle, std::uint8_t&) override { return false; }
  bool QueryEndpointCount(SystemHandle, std::uint8_t&) override { return false; }
  bool QueryPipe(SystemHandle, std::uint8_t, PipeInfo&) override { return false; }
  ReadStatus ReadPipe(SystemHandle, std::uint8_t, std::uint8_t*, std::uint32_t,
                      std::uint32_t&) override {
    return ReadStatus::kFailed;
  }
  std::optional<std::u16string> LastErrorText() override { return std::nullopt; }
};
