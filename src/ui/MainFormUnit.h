#pragma once

#include <QMainWindow>
#include <QTimer>
#include <memory>

class QAction;
class QCloseEvent;
class QEventLoop;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QToolBar;
class TInfoMemoLink;
class TInterfaceSystem;

// The program's one window. Creating it names the interface kind (InterfaceKind) in
// the title and starts the kind's request server on `system`; destroying it stops the
// server. Between the two it shows the server's start and stop lines in InfoMemo and
// offers the commands Options, Test, Change password, About and Exit. It closes only
// after the administrator password was entered, or on Shutdown.
//
// It is a main window run modally: ShowModal shows it application-modal and runs an
// event loop of its own until it has closed.
class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // FormCreate: title, then the server. A server that cannot start is reported in
  // the error box; the window is made all the same, without a server.
  explicit TMainForm(TInterfaceSystem& system, QWidget* owner = nullptr);
  // FormDestroy: stops the server (the stop line; a stop that gave up waiting for
  // connection threads is reported in the error box).
  ~TMainForm() override;

  // Shows the window modally; returns when it has closed.
  void ShowModal();

  // Closes the window without asking for the administrator password, after closing
  // the dialogs and message boxes open above it (a stop signal from the machine's
  // operator). Works from the event loop, so it may be called from anywhere on the
  // UI thread, also from within a dialog.
  void Shutdown();

  QMenu* FileMenu;
  QMenu* ToolMenu;
  QMenu* HelpMenu;
  QToolBar* ToolBar;
  QAction* OptionAction;
  QAction* TestAction;
  QAction* ChangePasswordAction;
  QAction* AboutAction;
  QAction* ExitAction;
  QPlainTextEdit* InfoMemo;
  // The run's state in the status bar, read again every second on the UI thread.
  QLabel* StatusLabel;

 protected:
  // Every attempt to close the window asks FormCloseQuery first.
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void FormCreate();
  void FormDestroy();
  bool FormCloseQuery();
  void StartServer();
  void StopServer();
  void OptionActionExecute();
  void TestActionExecute();
  void ChangePasswordActionExecute();
  void AboutActionExecute();
  void ExitActionExecute();
  void ShutdownStep();
  void UpdateStatusBar();

  TInterfaceSystem& system_;
  // Shared with the server's handler factory, which keeps it for late threads.
  std::shared_ptr<TInfoMemoLink> memo_;
  QEventLoop* modalLoop_ = nullptr;
  bool shuttingDown_ = false;
  QTimer shutdownTimer_;
  QTimer statusTimer_;
};
