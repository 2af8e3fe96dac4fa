// doorlock-interface: the door-lock interface server with its window.
//
//   doorlock-interface [--run-folder DIR]
//
// The run folder holds Option.ini, the daily log, Client.db and the encoder library;
// without --run-folder it is the program's own folder. One program at a time runs on
// a run folder (its lock file).
//
// Start-up: the application object; the settings, the log and the database
// (TInterfaceSystem); the encoder library and its port; the window hooks; then
// StartInterface runs the main window, which serves requests until it is closed.
// Shut-down: the window stops the server as it goes; the encoder's port is closed;
// TInterfaceSystem releases the device, the database and the log. At the end of the
// user's session (log-off, the machine shutting down) the program stops at once,
// without asking for the password, as on a stop signal (EndWithSession).
//
// Exit status 0 after a normal shut-down, 1 after an error that no window handled
// (shown in the error box first), such as a missing encoder library or a run folder
// in use, 2 for a bad command line.

#include <CLI/CLI.hpp>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "encoder/UiHooks.h"
#include "platform/CommandLine.h"
#include "platform/ExecutablePath.h"
#include "platform/ProcessSetup.h"
#include "platform/RunFolderLock.h"
#include "platform/ScopedInstall.h"
#include "platform/SessionEnd.h"
#include "platform/StopSignal.h"
#include "ui/DialogSupportUnit.h"
#include "ui/InterfaceApplicationUnit.h"
#include "ui/MainFormUnit.h"
#include "ui/WindowHooksUnit.h"

namespace {

// The main window while StartInterface runs it.
TMainForm* MainForm = nullptr;

constexpr int kExitUsage = 2;

// Without a display the program still serves: Qt's offscreen platform gives it a
// window that nobody sees. Only when nothing chose a platform; before the
// application object exists.
void UseOffscreenWithoutDisplay() {
  if (DisplayMissing() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::fprintf(stderr,
                 "doorlock-interface: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                 "running on Qt's offscreen platform, without a visible window; requests are "
                 "served all the same. Stop the program with Ctrl+C or SIGTERM.\n");
  }
}

// On a platform whose windows nobody sees (offscreen, minimal), however it was
// chosen, nobody could answer a message box either: each is written to standard
// error and answered at once, so that an error at start-up ends the program instead of
// leaving it waiting.
void AnswerBoxesWhereNobodySeesThem() {
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
    return;
  AnswerMessageBoxesOnStandardError(true);
  std::fprintf(stderr,
               "doorlock-interface: Qt's %s platform shows no window: message boxes are "
               "written here and answered at once with OK.\n",
               platform.toUtf8().constData());
}

// The run folder named by the command line (UTF-8, as Qt gives it on every system),
// or the program's own folder. Returns an exit status instead when the program is to
// end at once: after --help, or for a bad command line (said on standard error).
std::variant<std::filesystem::path, int> RunFolderFromArguments(const QStringList& arguments) {
  CLI::App app(
      "The door-lock interface server with its window: serves the door-lock requests of a "
      "hotel PMS on the room-card encoder. Exit status: 0 after a normal shut-down, 1 after an "
      "error shown in the error box, 2 for a bad command line.",
      "doorlock-interface");
  std::string runFolder;
  CLI::Option* option =
      app.add_option("--run-folder", runFolder,
                     "The folder of Option.ini, the daily log files, Client.db and the encoder "
                     "library (default: the program's own folder)")
          ->type_name("DIR");
  std::vector<std::string> texts;
  for (const QString& argument : arguments)
    texts.push_back(argument.toStdString());
  std::vector<const char*> argv;
  for (const std::string& text : texts)
    argv.push_back(text.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    if (option->count() > 0 && runFolder.empty())
      throw CLI::ValidationError("--run-folder", "the run folder must not be empty");
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "doorlock-interface: %s\n", e.what());
    return kExitUsage;
  }
  if (runFolder.empty())
    return ExecutableFolder();
  return std::filesystem::absolute(PathFromUtf8(runFolder));
}

// Looks for a stop signal (SIGINT, SIGTERM, SIGHUP) on the UI thread. Once one has come, the
// main window closes without asking for the password; a message box open while
// there is no main window (at start-up, or in its destruction) is closed, so that the
// shut-down is not held up by a box that nobody answers.
void WatchStopSignals(QTimer& watcher) {
  watcher.setInterval(100);
  QObject::connect(&watcher, &QTimer::timeout, [] {
    if (!StopHasBeenRequested())
      return;
    if (MainForm != nullptr) {
      MainForm->Shutdown();
    } else if (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    }
  });
  watcher.start();
}

// Runs the main window of the door-lock interface on `system`, whose device (when it
// has one) becomes Doorlock as the server starts. Returns when the window has closed
// and has been freed, which stops the server.
void StartInterface(QApplication& application, TInterfaceSystem& system) {
  (void)application;  // the process's one application object already
  system.SelectKind(kDoorlockInterface);
  const std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>(system);
  struct TForget {
    ~TForget() { MainForm = nullptr; }  // runs before the form is freed
  } forget;
  MainForm = form.get();
  if (system.Server().Active())
    std::fprintf(stderr, "doorlock-interface: serving on port %u\n",
                 static_cast<unsigned>(system.Server().Port()));
  else
    std::fprintf(stderr, "doorlock-interface: not serving: the server could not start\n");
  form->ShowModal();
}

// The end of the user's session (Windows: log-off or shut-down). The system ends the
// process as soon as the window has handled the message that says so, so everything a
// stop does happens here, before returning: the server stopped, the encoder's port
// closed (its line the log's last), the process ended. Nobody is there to answer a box
// any more: each goes to standard error.
[[noreturn]] void EndWithSession(TInterfaceSystem& system) {
  AnswerMessageBoxesOnStandardError(true);
  std::fprintf(stderr, "doorlock-interface: the session ends: stopping\n");
  // An error of the stop is said in its box; threads still running end the process
  // with the stop, with status 1.
  TInterfaceSystem::TStopHooks stop;
  stop.Ending = [] {
    std::fprintf(stderr, "doorlock-interface: stopped at the end of the session\n");
  };
  system.Stop(stop);
  stop.Ending();
  EndProcessNow(0);
}

// Watches the window system's messages for the end of the session, while the run's
// objects live (it is installed for their lifetime).
class TSessionEndFilter : public QAbstractNativeEventFilter {
 public:
  explicit TSessionEndFilter(TInterfaceSystem& system) : system_(system) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TSessionEndFilter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  TSessionEndFilter(const TSessionEndFilter&) = delete;
  TSessionEndFilter& operator=(const TSessionEndFilter&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (IsSessionEndMessage(std::string_view(eventType.constData(), eventType.size()), message))
      EndWithSession(system_);
    return false;
  }

 private:
  TInterfaceSystem& system_;
};

int RunInterface(QApplication& application, const std::filesystem::path& folder) {
  std::exception_ptr error;
  try {
    // Before anything else in the folder is touched.
    const TRunFolderLock lock(folder);
    // The working folder is the run folder while the program serves: a vendor's encoder
    // library may write files by relative names. A folder that is not there is reported
    // by what follows.
    std::error_code ignored;
    std::filesystem::current_path(folder, ignored);
    TInterfaceSystem system(folder);
    system.OpenWrenDoorlock();
    const TSessionEndFilter sessionEnd(system);
    TWindowHooks hooks;
    {
      const TScopedInstall<TUiHooks*> installed(UiHooks, &hooks);
      StartInterface(application, system);
    }
    // The window's close stopped the server; the rest of the stop follows (the error
    // box has said why when threads still run).
    TInterfaceSystem::TStopHooks stop;
    stop.Ending = [] {
      std::fprintf(stderr, "doorlock-interface: stopped; connection threads still running\n");
    };
    system.Stop(stop);
    // The system's release follows: device, database manager, log.
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    ShowEscapedError(nullptr, error);
    return 1;
  }
  std::fprintf(stderr, "doorlock-interface: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: a stop signal from now on is a stop request.
  PrepareProcess();
  UseOffscreenWithoutDisplay();
  TInterfaceApplication application(argc, argv);
  // The main window's own event loop runs the program; the application never quits
  // by itself.
  application.setQuitOnLastWindowClosed(false);
  application.setWindowIcon(QIcon(UiPicture(QStringLiteral("MainIcon.png"))));
  AnswerBoxesWhereNobodySeesThem();
  const std::variant<std::filesystem::path, int> folder =
      RunFolderFromArguments(QCoreApplication::arguments());
  if (const int* status = std::get_if<int>(&folder))
    return *status;
  QTimer watcher;
  WatchStopSignals(watcher);
  return RunInterface(application, std::get<std::filesystem::path>(folder));
}
