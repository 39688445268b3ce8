#include "ui/ProgramEnd.h"

#include "app/AppContext.h"
#include "device/ReaderService.h"
#include "platform/ErrorBox.h"
#include "platform/Services.h"
#include "publish/SharedBlock.h"

void EndResidentProgram(AppContext& ctx, ProgramEndSteps& steps) {
  steps.ReleaseKeys();
  steps.StopRefresh();
  // A reader held by an error box on another thread would never see the stop.
  if (ctx.services.errorBox != nullptr) ctx.services.errorBox->StopWaiting();
  if (ctx.reader != nullptr) ctx.reader->Stop();
  CloseSharedBlock(ctx.state.sharedBlock, *ctx.services.sharedMemory);
  steps.RemoveTrayIcon();
}
