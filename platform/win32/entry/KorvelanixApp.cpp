#include "platform/win32/entry/KorvelanixApp.h"

#include <commctrl.h>

#include "app/AppContext.h"
#include "app/Startup.h"
#include "device/ReaderService.h"
#include "platform/Services.h"
#include "platform/win32/entry/KeysCommandLine.h"
#include "publish/NewsRelay.h"
#include "platform/win32/ui/StatusDialog.h"

BOOL CKORVELANIXApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_WIN95_CLASSES;
  ::InitCommonControlsEx(&controls);
  CWinApp::InitInstance();

  // --keys and --debounce: store and print the settings, then end (the instance name is left).
  if (const std::optional<int> status = RunKeysCommandLine()) {
    m_exitCode = *status;
    return FALSE;
  }

  // Lives to the end of the process, which ends without destroying it (WinMain).
  static RuntimeState state;
  static AppContext ctx{state, SystemServices()};

  if (BeginStartup(state, *ctx.services.process, *ctx.services.instanceLock) !=
      StartupOutcome::kRun) {
    return FALSE;
  }

  // The reader's news reach the status window's thread (the switches as keys) through the
  // relay; set before the reader starts.
  SystemServices().observer = &WorkerNewsRelay();
  // The status window stops it when it is destroyed, before the block goes.
  ReaderService reader(ctx);
  ctx.reader = &reader;
  CKORVELANIXDlg statusWindow(ctx);
  // Without its window nothing could ever end the loop: end now instead of staying resident
  // out of reach.
  if (statusWindow.GetSafeHwnd() == nullptr) return FALSE;
  m_pMainWnd = &statusWindow;
  reader.Start();

  MSG message;
  for (;;) {
    const BOOL fetched = ::GetMessageW(&message, nullptr, 0, 0);
    if (fetched == 0 || fetched == -1) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return FALSE;
}
