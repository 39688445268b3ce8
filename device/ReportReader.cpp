#include "device/ReportReader.h"

#include <algorithm>

#include "app/AppContext.h"
#include "device/DeviceOpen.h"
#include "platform/DeviceAccess.h"
#include "platform/StateObserver.h"
#include "publish/CompanionNotifier.h"
#include "publish/SharedBlock.h"

int ReadSwitchReport(AppContext& ctx) {
  RuntimeState& state = ctx.state;
  DeviceAccess& device = *ctx.services.device;
  const DeviceLink& link = state.deviceLink;

  // On the stack: nothing is allocated per report.
  std::uint8_t buffer[kReportBufferBytes];
  const std::uint32_t request = std::min<std::uint32_t>(link.reportLength, kReportBufferBytes);
  std::uint32_t transferred = 0;
  const DeviceAccess::ReadStatus status =
      device.ReadPipe(link.interfaceHandle, link.interruptPipeId, buffer, request, transferred);
  transferred = std::min(transferred, request);

  // Bytes that arrived count even when the read then reports a failure.
  if (transferred > kSwitchByteOffset) {
    const std::uint8_t bits = buffer[kSwitchByteOffset];
    if (WriteSwitchByte(state.sharedBlock, bits)) {
      // Only this thread writes the byte: what it loads is what it published last.
      // The changes are computed here, once, for the companion and every other outlet.
      const PublishedSwitches published =
          PublishSwitches(state.switchBits.load(std::memory_order_relaxed), bits);
      const VariantProfile& profile = ProfileOf(state.variant);
      if (profile.notifiesCompanion) {
        CompanionNotifier(*ctx.services.companion, profile.companionWindowClass, published);
      }
      state.switchBits.store(bits, std::memory_order_relaxed);
      if (ctx.services.observer != nullptr) ctx.services.observer->SwitchesPublished(published);
    }
  }

  if (status == DeviceAccess::ReadStatus::kFailed) {
    TraceLastError(device, *ctx.services.debug);
    return -1;
  }
  return 0;
}
