#include "platform/win32/entry/KorvelanixApp.h"

#include <commctrl.h>

#include "app/AppContext.h"
#include "app/Startup.h"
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

  // Lives to the end of the process: a reader worker may still use it after the loop ends.
  static RuntimeState state;
  static AppContext ctx{state, SystemServices()};

  if (BeginStartup(state, *ctx.services.process, *ctx.services.instanceLock) !=
      StartupOutcome::kRun) {
    return FALSE;
  }

  // The worker's news reach the status window's thread (the switches as keys) through the
  // relay; set before the window's first tick starts the first worker.
  SystemServices().observer = &WorkerNewsRelay();
  CKORVELANIXDlg statusWindow(ctx);
  // Without its window nothing could ever end the loop: end now instead of staying resident
  // out of reach.
  if (statusWindow.GetSafeHwnd() == nullptr) return FALSE;
  m_pMainWnd = &statusWindow;

  MSG message;
  for (;;) {
    const BOOL fetched = ::GetMessageW(&message, nullptr, 0, 0);
    if (fetched == 0 || fetched == -1) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return FALSE;
}
