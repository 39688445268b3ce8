// The Linux program: start-up over the platform layer, then the Qt event loop until the exit
// command or a termination signal ends it.
#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppContext.h"
#include "app/Startup.h"
#include "device/ReaderService.h"
#include "platform/DebugOutput.h"
#include "platform/ErrorBox.h"
#include "platform/ProcessInfo.h"
#include "platform/Services.h"
#include "platform/linux/setup/AccessSetup.h"
#include "platform/linux/setup/CommandLine.h"
#include "platform/linux/system/DescriptorWatch.h"
#include "platform/linux/system/FileChangeWatch.h"
#include "platform/linux/system/LinuxSystem.h"
#include "platform/linux/system/TextConvert.h"
#include "platform/linux/entry/DisplayLossEnd.h"
#include "platform/linux/entry/DisplayProbe.h"
#include "platform/linux/entry/EndGuard.h"
#include "platform/linux/entry/QtKeyOutlet.h"
#include "platform/linux/input/LinuxSyntheticInput.h"
#include "platform/linux/setup/KeySettingsFile.h"
#include "platform/linux/system/NewsWaker.h"
#include "platform/linux/system/PosixSharedMemory.h"
#include "publish/NewsRelay.h"
#include "publish/SharedBlock.h"
#include "platform/linux/entry/HiddenMainWindow.h"
#include "platform/linux/entry/TerminationSignals.h"
#include "platform/linux/usb/UdevArrivals.h"
#include "platform/linux/dbus/SecondStart.h"
#include "platform/linux/dbus/SwitchBoxBus.h"
#include "platform/linux/ui/QtStatusWindow.h"
#include "platform/linux/ui/QtTranslations.h"
#include "platform/linux/ui/QtTrayIcon.h"

namespace {

// Qt's own messages (its warnings about the platform, the X server, D-Bus) as lines of the
// program's log, after the program's name like every other line. A message that repeats the
// one before it says nothing new (Qt's Wayland plugin says the compositor is gone once from
// each of its threads): it is written once.
DebugOutput* g_qtLog = nullptr;
std::mutex g_qtLastMutex;
QString g_qtLast;
void RouteQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (g_qtLog == nullptr) return;
  {
    const std::lock_guard lock(g_qtLastMutex);
    if (message == g_qtLast) return;
    g_qtLast = message;
  }
  LogPriority priority = LogPriority::kWarning;
  switch (type) {
    case QtDebugMsg:
      priority = LogPriority::kDebug;
      break;
    case QtInfoMsg:
      priority = LogPriority::kInfo;
      break;
    case QtWarningMsg:
      priority = LogPriority::kWarning;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      priority = LogPriority::kError;
      break;
  }
  g_qtLog->WriteLine(priority, message.toStdU16String());
}

// The Qt application: with widgets when a display answers (PrepareDisplay has chosen the
// platform); otherwise the device side and the shared block still run under a plain event
// loop. Qt sees the program's name only: the command line is the program's own (see
// CommandLine.h).
std::unique_ptr<QCoreApplication> MakeApplication(char* argv0, ProductVariant variant,
                                                  DebugOutput& log) {
  static int qtArgc = 1;
  static char* qtArgv[] = {argv0, nullptr};
  g_qtLog = &log;
  qInstallMessageHandler(&RouteQtMessage);
  const PreparedDisplay display = PrepareDisplay(log);
  // Dravmino's companion messages are X11 client messages; on a Wayland session without
  // XWayland they cannot reach anyone.
  if (ProfileOf(variant).notifiesCompanion && !display.facts.x11Answers) {
    log.WriteLine(LogPriority::kNotice,
                  u"the companion messages need an X display (XWayland); the D-Bus signals "
                  u"serve other programs");
  }
  if (display.choice.display) {
    auto application = std::make_unique<QApplication>(qtArgc, qtArgv);
    InstallQtTranslations(*application);
    NameApplication(variant);
    return application;
  }
  log.WriteLine(LogPriority::kNotice, u"no display is available; running without a window");
  return std::make_unique<QCoreApplication>(qtArgc, qtArgv);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a termination signal that comes at any point after the claim, even while
  // the application is being built, ends the program through the teardown with exit code 0.
  TerminationSignals::CatchEarly();

  static RuntimeState state;
  static AppContext ctx{state, SystemServices()};
  // The command line comes first: the one-shot commands never claim the instance name.
  std::string programName = ProgramNameOf(argc > 0 ? argv[0] : nullptr);
  // What Qt is given as the command line: the program's name only.
  char* const qtArgv0 = argc > 0 ? argv[0] : programName.data();
  const CommandLine commandLine =
      ParseCommandLine(std::vector<std::string_view>(argv + (argc > 0 ? 1 : 0), argv + argc));
  const std::u16string modulePath = ctx.services.process->ModulePath();
  const std::optional<ProductVariant> variant = SelectProductVariant(modulePath);
  switch (commandLine.action) {
    case CommandLine::Action::kError:
      std::fprintf(stderr, "%s: %s\n", programName.c_str(), commandLine.error.c_str());
      return kUsageExitCode;
    case CommandLine::Action::kHelp:
      std::fputs(HelpText(programName).c_str(), stdout);
      return 0;
    case CommandLine::Action::kVersion:
      std::fputs(VersionText(programName, variant).c_str(), stdout);
      return 0;
    case CommandLine::Action::kSetup:
      return RunSetup({.rulesDir = commandLine.udevRulesDir,
                       .runningProgram = Utf16ToUtf8(modulePath),
                       .programName = programName,
                       .yes = commandLine.yes,
                       .uinput = commandLine.keys.bare,
                       .uinputOff = commandLine.keysOff});
    case CommandLine::Action::kAutostart:
      if (!variant) break;
      return RunAutostart(*variant, commandLine.autostartOn, Utf16ToUtf8(modulePath), programName);
    case CommandLine::Action::kKeys: {
      if (!variant) break;
      KeySettingsFile file(ProfileOf(*variant).commandName);
      std::string out, err;
      const int status = RunKeysCommand(commandLine.keys, file, out, err);
      std::fputs(out.c_str(), stdout);
      // Each line of the command's problems after the program's name.
      for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = err.find('\n', at);
        std::fprintf(stderr, "%s: %s\n", programName.c_str(), err.substr(at, end - at).c_str());
        at = end == std::string::npos ? err.size() : end + 1;
      }
      return status;
    }
    case CommandLine::Action::kRun:
      break;
  }
  // The device log says each change; --verbose adds every attempt's system texts.
  state.deviceLogSettings = LinuxDeviceLogSettings(commandLine.verbose);

  switch (BeginStartup(state, *ctx.services.process, *ctx.services.instanceLock)) {
    case StartupOutcome::kNoVariant:
      // A renamed copy: say why nothing starts (nothing else is shown or claimed).
      std::fputs(NoProductLine(programName).c_str(), stderr);
      return 1;
    case StartupOutcome::kAlreadyRunning:
      // The running instance brings its status window up (--show or not), when the session
      // bus reaches it.
      ActivateRunningInstance(state.variant, qtArgv0);
      return 0;
    case StartupOutcome::kRun:
      break;
  }
  // Before any thread: the block's zeros also after an end that runs none of the program's.
  StartEndGuard(PosixSharedMemory::BlockPath(ProfileOf(state.variant).sharedMemoryName));

  int exitCode = 0;
  {
    std::unique_ptr<QCoreApplication> application =
        MakeApplication(qtArgv0, state.variant, *ctx.services.debug);
    // With a display the status window is the main window; without one a window-less
    // stand-in keeps the refresh and the teardown (the reader stopped, the block zeroed).
    std::unique_ptr<QtStatusWindow> statusWindow;
    std::unique_ptr<HiddenMainWindow> hiddenWindow;
    // Before everything that watches a descriptor through it, so that it outlives them.
    DescriptorWatch watch;
    TerminationSignals termination(watch);
    if (auto* gui = qobject_cast<QApplication*>(application.get())) {
      // Closing the About box or a message box while the status window is hidden must not
      // end the program: only the exit command and the termination signals do.
      gui->setQuitOnLastWindowClosed(false);
      statusWindow = std::make_unique<QtStatusWindow>(ctx);
      QObject::connect(&termination, &TerminationSignals::Requested, statusWindow.get(),
                       &QtStatusWindow::Destroy);
      // --show: the status window comes up once the loop runs, as the operation test does.
      if (commandLine.show) {
        QMetaObject::invokeMethod(
            statusWindow.get(), [w = statusWindow.get()] { w->BringUp(); }, Qt::QueuedConnection);
      }
    } else {
      hiddenWindow = std::make_unique<HiddenMainWindow>(ctx);
      QObject::connect(&termination, &TerminationSignals::Requested, hiddenWindow.get(),
                       &HiddenMainWindow::Destroy);
    }
    // A box that is plugged in is tried at once, not at the next retry.
    UdevArrivals arrivals(ctx, watch);
    // Another program of the user that deletes, replaces or rewrites the block's file, or
    // removes its folder, finds it whole again at once; a change that no watch sees (a bare
    // truncate(2)) is mended at the next write or worker start.
    FileChangeWatch blockWatch(
        watch, PosixSharedMemory::BlockPath(ProfileOf(state.variant).sharedMemoryName),
        [] { MendSharedBlock(ctx); }, FileChangeWatch::Follow::kCompleteVersionsOnly);
    // The D-Bus interface; ShowStatusWindow does what a double-click on the icon does.
    // Activate's platform data carries what the launcher handed over for the focus.
    std::function<void(const QVariantMap&)> showStatusWindow;
    if (statusWindow) {
      showStatusWindow = [window = statusWindow.get()](const QVariantMap& platformData) {
        window->BringUp({platformData.value(QStringLiteral("desktop-startup-id")).toString(),
                         platformData.value(QStringLiteral("activation-token")).toString()});
      };
    }
    SwitchBoxBus bus(ctx, watch, std::move(showStatusWindow));
    // The switches as keys, when the user has mapped any (nothing is opened otherwise), on a
    // thread of their own that hears the switches on the reader's thread.
    QtKeyOutlet keys(ctx, watch, [variant = state.variant] { return MakeSyntheticInput(variant); });
    // The window's end releases them first (EndResidentProgram), whichever way it comes.
    const auto releaseKeys = [&keys] { keys.End(); };
    if (statusWindow) statusWindow->SetReleaseKeys(releaseKeys);
    if (hiddenWindow) hiddenWindow->SetReleaseKeys(releaseKeys);
    const auto showKeys = [&bus](const KeyProfiles& settings) {
      const KeyProfile& active = settings.Active();
      bus.SetKeys(QString::fromStdString(active.name),
                  QString::fromStdString(FormatBindings(active.bindings)),
                  active.timings.debounceMs);
    };
    const auto showSettings = [&showKeys,
                               window = statusWindow.get()](const KeyProfiles& settings) {
      showKeys(settings);
      if (window == nullptr) return;
      ProfileChoice choice{{}, settings.active};
      for (const KeyProfile& profile : settings.profiles) choice.names.push_back(profile.name);
      window->ShowProfiles(choice);
    };
    if (statusWindow) {
      statusWindow->OnProfileChosen([&keys](const std::string& name) { keys.ChooseProfile(name); });
    }
    showSettings(keys.Settings());
    keys.OnSettingsApplied(showSettings);
    // The one path of the reader's news (NewsRelay) and every listener of it on this thread,
    // in the order each piece reaches them: the refresh (the lamps, the tray icon and the
    // notices), then the D-Bus service. Then the waker, which starts the path; all before the
    // reader starts.
    NewsRelay& news = WorkerNewsRelay();
    NewsListening refreshHears(
        news, statusWindow ? statusWindow->NewsListener() : hiddenWindow->NewsListener());
    NewsListening busHears(news, bus);
    NewsWaker newsWaker(news, watch);
    SystemServices().observer = &news;
    // The one reader thread: after everything it tells (the news path, the keys), so that it
    // has stopped before they go; the teardown of the window stops it first.
    ReaderService reader(ctx);
    ctx.reader = &reader;
    // Once the loop runs, after what start-up has handed it (the key settings' first reading
    // among them): the first attempt then finds the program whole.
    QMetaObject::invokeMethod(
        application.get(), [&reader] { reader.Start(); }, Qt::QueuedConnection);
    {
      // The display gone: Qt ends the process from inside the loop. The reader stops, the
      // block is zeroed as at the teardown and held keys go up where their backend still
      // answers; Qt's own line says why.
      DisplayLossEnd displayLoss([&] {
        ctx.services.errorBox->StopWaiting();
        reader.Stop();
        CloseSharedBlock(state.sharedBlock, *ctx.services.sharedMemory);
        keys.End();
      });
      exitCode = application->exec();
    }
    // Keys that are down go up before anything else ends (a signal's way out included).
    keys.End();
    if (statusWindow) statusWindow->SetReleaseKeys({});
    if (hiddenWindow) hiddenWindow->SetReleaseKeys({});
    ctx.services.errorBox->StopWaiting();
    reader.Stop();
    ctx.reader = nullptr;
  }
  return exitCode;
}
