#include "ui/MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <exception>
#include <optional>
#include <string>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "config/LogFileUnit.h"
#include "encoder/BaseDoorlockUnit.h"
#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/BasePoliceUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"
#include "status/StatusReport.h"
#include "ui/AboutFormUnit.h"
#include "ui/ChangePasswordFormUnit.h"
#include "ui/CheckPasswordFormUnit.h"
#include "ui/DialogSupportUnit.h"
#include "ui/DoorlockTestFormUnit.h"
#include "ui/HandTestFormUnit.h"
#include "ui/InfoMemoUnit.h"
#include "ui/MemberTestFormUnit.h"

namespace {

// The text panel's designed size; the window is as large as the panel with the tool
// bar above and the status bar below it (857 x 442), plus the menu bar.
constexpr int kInfoMemoWidth = 857;
constexpr int kInfoMemoHeight = 401;

// Image list MainImages.png: 16 x 16 images side by side, by index.
constexpr int kImageSize = 16;
constexpr int kOptionImage = 0;
constexpr int kChangePasswordImage = 1;
constexpr int kAboutImage = 2;
constexpr int kExitImage = 3;

QIcon ImageListIcon(const QPixmap& images, int index) {
  return QIcon(images.copy(index * kImageSize, 0, kImageSize, kImageSize));
}

// ---- What Options and Test open, per interface kind ---------------------------------
// One row per kind: whether its device is set, its device's options dialog and its
// test. Both commands do nothing for any other kind, or while the kind's device is not
// set.

struct TKindWindows {
  int Kind;
  bool (*DeviceSet)();
  void (*ShowOptionDialog)();
  void (*RunTest)(QWidget* window);
};

// `Device` is the address of a process-wide device reference (Doorlock, Police, ...).
template <auto* Device>
bool DeviceSet() {
  return *Device != nullptr;
}

template <auto* Device>
void ShowDeviceOptionDialog() {
  (*Device)->ShowOptionDialog();
}

template <void (*ShowForm)()>
void ShowTestForm(QWidget*) {
  ShowForm();
}

// What the police kind's Test shows when the device has no guest record.
const QString kNoGuestText = QStringLiteral("没有旅客记录");

// The police kind's test: the guest record as the police reply carries it, in a plain
// box. The device lock is released again before the box is shown.
void ShowPoliceGuest(QWidget* window) {
  const std::optional<std::string> xml = CurrentGuestXml();
  ShowPlainBox(window, xml ? QString::fromStdString(*xml) : kNoGuestText);
}

constexpr TKindWindows kKindWindows[] = {
    {kDoorlockInterface, &DeviceSet<&Doorlock>, &ShowDeviceOptionDialog<&Doorlock>,
     &ShowTestForm<&ShowDoorlockTestForm>},
    {kPoliceInterface, &DeviceSet<&Police>, &ShowDeviceOptionDialog<&Police>, &ShowPoliceGuest},
    {kMemberInterface, &DeviceSet<&Member>, &ShowDeviceOptionDialog<&Member>,
     &ShowTestForm<&ShowMemberTestForm>},
    {kHandInterface, &DeviceSet<&Hand>, &ShowDeviceOptionDialog<&Hand>,
     &ShowTestForm<&ShowHandTestForm>},
};

// The row of `kind` while its device is set; nullptr otherwise.
const TKindWindows* KindWithDevice(int kind) {
  for (const TKindWindows& row : kKindWindows)
    if (row.Kind == kind)
      return row.DeviceSet() ? &row : nullptr;
  return nullptr;
}

}  // namespace

TMainForm::TMainForm(TInterfaceSystem& system, QWidget* owner)
    : QMainWindow(owner), system_(system) {
  CreateControls();
  memo_ = std::make_shared<TInfoMemoLink>(InfoMemo);
  shutdownTimer_.setInterval(20);
  connect(&shutdownTimer_, &QTimer::timeout, this, &TMainForm::ShutdownStep);
  RunHandler(this, [this] { FormCreate(); });
}

TMainForm::~TMainForm() {
  RunHandler(nullptr, [this] { FormDestroy(); });
  memo_->Detach();
}

void TMainForm::CreateControls() {
  setObjectName(QStringLiteral("MainForm"));
  setFont(DefaultDialogFont());

  auto action = [this](const char* name, const QString& caption, void (TMainForm::*execute)()) {
    auto* result = new QAction(caption, this);
    result->setObjectName(QString::fromLatin1(name));
    connect(result, &QAction::triggered, this,
            [this, execute] { RunHandler(this, [this, execute] { (this->*execute)(); }); });
    return result;
  };
  OptionAction =
      action("OptionAction", QStringLiteral("选项(&O)..."), &TMainForm::OptionActionExecute);
  ChangePasswordAction = action("ChangePasswordAction", QStringLiteral("更改管理员密码(&C)"),
                                &TMainForm::ChangePasswordActionExecute);
  AboutAction =
      action("AboutAction", QStringLiteral("关于(&A)..."), &TMainForm::AboutActionExecute);
  ExitAction = action("ExitAction", QStringLiteral("退出(&X)"), &TMainForm::ExitActionExecute);
  TestAction = action("TestAction", QStringLiteral("测试(&T)"), &TMainForm::TestActionExecute);

  const QPixmap images = UiPicture(QStringLiteral("MainImages.png"));
  OptionAction->setIcon(ImageListIcon(images, kOptionImage));
  ChangePasswordAction->setIcon(ImageListIcon(images, kChangePasswordImage));
  AboutAction->setIcon(ImageListIcon(images, kAboutImage));
  ExitAction->setIcon(ImageListIcon(images, kExitImage));
  // The menus show the captions alone; only the tool-bar buttons show the images.
  for (QAction* a : {OptionAction, ChangePasswordAction, AboutAction, ExitAction})
    a->setIconVisibleInMenu(false);

  FileMenu = menuBar()->addMenu(QStringLiteral("文件(&F)"));
  FileMenu->setObjectName(QStringLiteral("FileMenu"));
  FileMenu->addAction(ExitAction);
  ToolMenu = menuBar()->addMenu(QStringLiteral("工具(&T)"));
  ToolMenu->setObjectName(QStringLiteral("ToolMenu"));
  ToolMenu->addAction(OptionAction);
  ToolMenu->addAction(TestAction);
  ToolMenu->addSeparator();
  ToolMenu->addAction(ChangePasswordAction);
  HelpMenu = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
  HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
  HelpMenu->addAction(AboutAction);

  ToolBar = addToolBar(QStringLiteral("ToolBar"));
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  ToolBar->setIconSize(QSize(kImageSize, kImageSize));
  ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ToolBar->addAction(OptionAction);
  ToolBar->addAction(ChangePasswordAction);
  ToolBar->addSeparator();
  ToolBar->addAction(AboutAction);
  ToolBar->addSeparator();
  ToolBar->addAction(ExitAction);

  InfoMemo = new QPlainTextEdit(this);
  InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
  InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setCentralWidget(InfoMemo);

  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  statusBar()->addWidget(StatusLabel, 1);

  resize(kInfoMemoWidth, menuBar()->sizeHint().height() + ToolBar->sizeHint().height() +
                             kInfoMemoHeight + statusBar()->sizeHint().height());
  if (const QScreen* display = screen())
    move(display->availableGeometry().center() - rect().center());
}

void TMainForm::FormCreate() {
  // Date-times are turned into text and back only with the fixed forms "yyyy-MM-dd"
  // and "hh:mm:ss" (platform/DateTime.h), never with the regional settings of the
  // machine, so there are no process-wide formats to set here.
  if (const TInterfaceKindInfo* kind = FindInterfaceKind(InterfaceKind)) {
    const QString title = QString::fromUtf8(kind->Title);
    QApplication::setApplicationName(title);
    setWindowTitle(title);
  }
  statusTimer_.setInterval(1000);
  connect(&statusTimer_, &QTimer::timeout, this, &TMainForm::UpdateStatusBar);
  statusTimer_.start();
  StartServer();
  UpdateStatusBar();
}

void TMainForm::FormDestroy() {
  StopServer();
}

bool TMainForm::FormCloseQuery() {
  return CheckAdminPassword(this);
}

void TMainForm::StartServer() {
  // The handler factory holds the link to InfoMemo for as long as a connection
  // thread may use it.
  system_.StartServer(memo_.get(), [memo = memo_, factory = InterfaceHandlerFactory(InterfaceKind)](
                                       TInfoMemo*) { return factory(memo.get()); });
  // The link's thread writes its state lines through the same memo link, which outlives
  // it: the server's stop ends the link first.
  system_.StartFias(memo_.get());
  system_.StartOpera();
  // The administrators' view, not the card path: without it the window serves on.
  try {
    system_.StartStatusServer();
  } catch (const std::exception& e) {
    Log(std::string("状态服务未启动: ") + e.what());
  }
  // Its alerts go to the log alone: the window's text panel keeps its start and stop
  // lines.
  try {
    system_.StartAlerts(nullptr);
  } catch (const std::exception& e) {
    Log(std::string("告警未启动: ") + e.what());
  }
}

void TMainForm::UpdateStatusBar() {
  StatusLabel->setText(QString::fromStdString(StatusBarText(system_.Status().Snapshot())));
}

void TMainForm::StopServer() {
  statusTimer_.stop();
  system_.StopServer();
}

void TMainForm::OptionActionExecute() {
  if (!CheckAdminPassword(this))
    return;
  if (const TKindWindows* kind = KindWithDevice(InterfaceKind))
    kind->ShowOptionDialog();
}

void TMainForm::TestActionExecute() {
  if (const TKindWindows* kind = KindWithDevice(InterfaceKind))
    kind->RunTest(this);
}

void TMainForm::ChangePasswordActionExecute() {
  if (CheckAdminPassword(this))
    ChangeAdminPassword(this);
}

void TMainForm::AboutActionExecute() {
  ShowAboutForm(InterfaceKind);
}

void TMainForm::ExitActionExecute() {
  close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  bool canClose = shuttingDown_;
  if (!canClose)
    RunHandler(this, [this, &canClose] { canClose = FormCloseQuery(); });
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  if (modalLoop_ != nullptr)
    modalLoop_->quit();
}

void TMainForm::ShowModal() {
  QEventLoop loop;
  modalLoop_ = &loop;
  setWindowModality(Qt::ApplicationModal);
  show();
  loop.exec();
  modalLoop_ = nullptr;
}

void TMainForm::Shutdown() {
  shuttingDown_ = true;
  if (!shutdownTimer_.isActive())
    shutdownTimer_.start();
}

void TMainForm::ShutdownStep() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal != this) {
    // Closed from here; the window follows at a later step, once the event loop of
    // that dialog (and whatever waited on it, a close query for one) has ended.
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    return;
  }
  if (!isVisible())
    return;  // not shown yet: closed as soon as it is
  if (close())
    shutdownTimer_.stop();
}
