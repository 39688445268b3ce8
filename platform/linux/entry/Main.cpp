// The Linux program: start-up over the platform layer, then the Qt event loop until the exit
// command or a termination signal ends it.
#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/AppContext.h"
#include "app/Startup.h"
#include "platform/Services.h"
#include "platform/linux/entry/DisplayProbe.h"
#include "platform/linux/entry/HiddenMainWindow.h"
#include "platform/linux/entry/TerminationSignals.h"
#include "platform/linux/ui/QtStatusWindow.h"

namespace {

// The Qt application: with widgets when there is a display to show them on; otherwise the
// device side and the shared block still run under a plain event loop.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, const char* programName) {
  if (DisplayAvailable()) return std::make_unique<QApplication>(argc, argv);
  std::fprintf(stderr, "%s: no display is available; running without a window\n", programName);
  return std::make_unique<QCoreApplication>(argc, argv);
}

// The product's own file name in lower case, for the one line that start-up may print.
const char* ProgramName(ProductVariant variant) {
  return variant == ProductVariant::Korvelanix ? "korvelanix.exe" : "dravmino.exe";
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a termination signal that comes at any point after the claim, even while
  // the application is being built, ends the program through the teardown with exit code 0.
  TerminationSignals::CatchEarly();

  static RuntimeState state;
  static AppContext ctx{state, SystemServices()};

  switch (BeginStartup(state, *ctx.services.process, *ctx.services.instanceLock)) {
    case StartupOutcome::kNoVariant:
    case StartupOutcome::kAlreadyRunning:
      return 0;
    case StartupOutcome::kRun:
      break;
  }

  int exitCode = 0;
  {
    std::unique_ptr<QCoreApplication> application =
        MakeApplication(argc, argv, ProgramName(state.variant));
    // With a display the status window is the main window; without one a window-less
    // stand-in keeps the timer, the supervisor and the block teardown.
    std::unique_ptr<QtStatusWindow> statusWindow;
    std::unique_ptr<HiddenMainWindow> hiddenWindow;
    TerminationSignals termination;
    if (auto* gui = qobject_cast<QApplication*>(application.get())) {
      // Closing the About box or a message box while the status window is hidden must not
      // end the program: only the exit command and the termination signals do.
      gui->setQuitOnLastWindowClosed(false);
      statusWindow = std::make_unique<QtStatusWindow>(ctx);
      QObject::connect(&termination, &TerminationSignals::Requested, statusWindow.get(),
                       &QtStatusWindow::Destroy);
    } else {
      hiddenWindow = std::make_unique<HiddenMainWindow>(ctx);
      QObject::connect(&termination, &TerminationSignals::Requested, hiddenWindow.get(),
                       &HiddenMainWindow::Destroy);
    }
    exitCode = application->exec();
  }

  // A reader worker may still be blocked in a read and still use the static adapters and the
  // runtime state: end the process here, without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(exitCode);
}
