// doorlock-interface: the door-lock interface server with its window.
//
// Start-up: the application object; the settings, the log and the database
// (TInterfaceSystem); the encoder library and its port; the window hooks; then
// StartInterface runs the main window, which serves requests until it is closed.
// Shut-down: the window stops the server as it goes; the encoder's port is closed;
// TInterfaceSystem releases the device, the database and the log.
//
// Exit status 0 after a normal shut-down, 1 after an error that no window handled
// (shown in the error box first), such as a missing encoder library.

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "app/StopSignalUnit.h"
#include "platform/ExecutablePath.h"
#include "platform/ProcessSetup.h"
#include "platform/ScopedInstall.h"
#include "platform/UiHooks.h"
#include "ui/DialogSupportUnit.h"
#include "ui/InterfaceApplicationUnit.h"
#include "ui/MainFormUnit.h"
#include "ui/WindowHooksUnit.h"

namespace {

// The main window while StartInterface runs it.
TMainForm* MainForm = nullptr;

// Without a display the program still serves: Qt's offscreen platform gives it a
// window that nobody sees. Only when nothing chose a platform; before the
// application object exists. Nobody could answer a message box either: each is
// written to standard error and answered at once, so that an error at start-up ends
// the program instead of leaving it waiting.
void UseOffscreenWithoutDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    AnswerMessageBoxesOnStandardError(true);
    std::fprintf(stderr,
                 "doorlock-interface: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                 "running on Qt's offscreen platform, without a visible window; requests are "
                 "served all the same. Message boxes are written here and answered at once "
                 "with OK. Stop the program with Ctrl+C or SIGTERM.\n");
  }
#endif
}

// Looks for a stop signal (SIGINT, SIGTERM) on the UI thread. Once one has come, the
// main window closes without asking for the password; a message box open while
// there is no main window (at start-up, or in its destruction) is closed, so that the
// shut-down is not held up by a box that nobody answers.
void WatchStopSignals(QTimer& watcher) {
  watcher.setInterval(100);
  QObject::connect(&watcher, &QTimer::timeout, [] {
    if (!StopRequested())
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

int RunInterface(QApplication& application) {
  std::exception_ptr error;
  try {
    TInterfaceSystem system(ExecutableFolder());
    system.OpenWrenDoorlock();
    TWindowHooks hooks;
    {
      const TScopedInstall<TUiHooks*> installed(UiHooks, &hooks);
      StartInterface(application, system);
    }
    system.ClosePort();
    if (system.ThreadsOutlived()) {
      // Connection threads are still running our code: end here, before anything
      // they use is released (the error box has said so already).
      std::fprintf(stderr, "doorlock-interface: stopped; connection threads still running\n");
      EndProcessNow(1);
    }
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
  QTimer watcher;
  WatchStopSignals(watcher);
  return RunInterface(application);
}
