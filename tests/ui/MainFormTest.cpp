// The main window on a door-lock system assembled in a temporary run folder, its
// server spoken to through loopback sockets.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "FormLayout.h"
#include "KeyInput.h"
#include "ModalDriver.h"
#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "encoder/BaseDoorlockUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"
#include "platform/ScopedInstall.h"
#include "platform/TextEncoding.h"
#include "support/FakeKindDevices.h"
#include "support/LoopbackClient.h"
#include "support/PmsStandIn.h"
#include "support/TempDir.h"
#include "ui/InfoMemoUnit.h"
#include "ui/MainFormUnit.h"

namespace {

using namespace std::chrono_literals;

const QString kStartLine = QStringLiteral("门锁接口监听服务器已经启动...");
const QString kStopLine = QStringLiteral("接口监听服务器已经停止。");
// Without a device this request has one known answer, so asking it is a simple proof that the
// server is up.
const std::string kReadCard = "<DoorRequest type=\"ReadCard\"/>";
const std::string kNoCardRead =
    "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败"
    "</ResultMessage><CardNo>0</CardNo></DoorResponse>";

// Whether something accepts connections on the loopback address at `port`.
bool Listening(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::error_code error;
  // The overload with an error code turns a refused connection into false instead of an exception.
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

class MainFormTest : public ::testing::Test {
 protected:
  // A system without a device (the server answers every card operation with a
  // failure), serving the door-lock kind on a free port.
  MainFormTest() {
    // The settings are written in GBK. A test that needs others rewrites the whole file before
    // CreateForm(), and then has to repeat the port.
    WriteBytes(dir_ / "Option.ini",
               Utf8ToGbk("[SysOption]\r\nDoorlockPortNo=" + std::to_string(port_) + "\r\n"));
    system_ = std::make_unique<TInterfaceSystem>(dir_.Path());
    system_->SelectKind(kDoorlockInterface);
  }
  // The window goes first because it was given a reference to the system. The explicit reset also
  // matters for lines_: it is declared after form_ and would be destroyed before it, while the
  // closing window still changes its text and the connected function writes to lines_.
  ~MainFormTest() override {
    form_.reset();
    system_.reset();
  }

  // Creates the window and follows what InfoMemo shows, also while it is destroyed.
  void CreateForm() {
    // Lines may already be in the memo when the constructor returns, before anything is connected,
    // so lines_ is filled once by hand after connecting. The copy is needed because the memo goes
    // with the window, and the stop line can only be checked after that.
    form_ = std::make_unique<TMainForm>(*system_);
    QPlainTextEdit* memo = form_->InfoMemo;
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo,
                     [this, memo] { lines_ = memo->toPlainText().split(u'\n'); });
    lines_ = memo->toPlainText().split(u'\n');
  }

  // Runs the window modally and starts `close` from its event loop.
  void ShowModalAndClose(std::function<void()> close) {
    // ShowModal() blocks until the window closes, so the closing step has to be queued before it.
    // With the window as context, the step is dropped if the window is gone.
    QTimer::singleShot(0, form_.get(), std::move(close));
    form_->ShowModal();
  }

  TempDir dir_;
  std::uint16_t port_ = loopback::FreePort();
  std::unique_ptr<TInterfaceSystem> system_;
  ModalDriver driver_;
  std::unique_ptr<TMainForm> form_;
  QStringList lines_;
};

TEST_F(MainFormTest, ShowsTheStartLineServesAndShowsTheStopLineWhenItGoes) {
  CreateForm();
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("岚序PMS门锁接口"));
  EXPECT_EQ(QApplication::applicationName(), QStringLiteral("岚序PMS门锁接口"));
  EXPECT_EQ(lines_, QStringList{kStartLine});
  // The server already answers although the window has not been shown yet.
  EXPECT_EQ(loopback::Client(port_).Ask(kReadCard).text, kNoCardRead);

  // The answer is queued before the close, because the password dialog blocks the code that opens
  // it.
  driver_.OnDialog(Enter(QStringLiteral("mekvir")));
  ShowModalAndClose([this] {
    EXPECT_EQ(form_->InfoMemo->size(), QSize(857, 401));
    form_->ExitAction->trigger();
  });
  EXPECT_FALSE(form_->isVisible());
  // No action left means that the password was really asked for.
  EXPECT_FALSE(driver_.ActionsLeft());

  form_.reset();
  EXPECT_EQ(lines_, (QStringList{kStartLine, kStopLine}));
  EXPECT_FALSE(Listening(port_));
  EXPECT_TRUE(driver_.Boxes().empty());
}

// The status bar shows the run as its parts report it, read again every second; the
// status is not served unless [Status] Port says so.
TEST_F(MainFormTest, StatusBarShowsThePortEncodersAndTodaysCardsAsTheyChange) {
  CreateForm();
  const QString port = QString::number(port_);
  EXPECT_EQ(form_->StatusLabel->text(), "端口 " + port + "  |  今日发卡 0，失败 0，注销 0");
  EXPECT_EQ(system_->StatusPort(), 0);

  // One operation started and ended with success raises the cards issued today from 0 to 1. The
  // encoder gets its own section in the bar, which had none before.
  TEncoderStatus& encoder = system_->Status().AddEncoder("A");
  encoder.PortOpened("COM1", true, "");
  encoder.OperationStarted("makecard", "0101");
  encoder.OperationEnded(true, "");
  const QString expected = "端口 " + port + "  |  编码器A: 就绪  |  今日发卡 1，失败 0，注销 0";
  // Handles events until the text fits, since the refresh comes from a timer in this thread. A
  // thousand rounds with 10 ms of sleep allow at least ten seconds, ample for a refresh every
  // second.
  for (int i = 0; i < 1000 && form_->StatusLabel->text() != expected; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(form_->StatusLabel->text(), expected);
}

TEST_F(MainFormTest, StatusIsServedOnItsOwnPortWhenSet) {
  const std::uint16_t statusPort = loopback::FreePort();
  // Replaces the file written by the fixture, so the door-lock port is given again beside the
  // status port.
  WriteBytes(dir_ / "Option.ini",
             Utf8ToGbk("[SysOption]\r\nDoorlockPortNo=" + std::to_string(port_) +
                       "\r\n[Status]\r\nPort=" + std::to_string(statusPort) + "\r\n"));
  CreateForm();
  EXPECT_EQ(system_->StatusPort(), statusPort);
  EXPECT_TRUE(Listening(statusPort));
  // The status port is checked only after both the window and the system are gone.
  form_.reset();
  system_.reset();
  EXPECT_FALSE(Listening(statusPort));
}

// With the FIAS link on, the window shows its state as it changes: connecting, linked,
// lost (the PMS went away), linked again.
TEST_F(MainFormTest, ShowsTheFiasLinkStateAsItChanges) {
  TPmsStandIn pms(loopback::FreePort());
  WriteBytes(dir_ / "Option.ini",
             Utf8ToGbk("[SysOption]\r\nDoorlockPortNo=" + std::to_string(port_) +
                       "\r\n[Fias]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=" +
                       std::to_string(pms.Port()) + "\r\nRetrySeconds=1\r\n"));
  system_->OpenDevice(std::make_unique<TBaseDoorlock>());
  CreateForm();
  // Waits until at least `count` lines begin with `start`, handling events meanwhile so that lines
  // from other threads can reach the memo. Old lines stay, so the second link is recognised by a
  // count of 2; with 1 the line of the first link would satisfy it at once.
  const auto shown = [this](const QString& start, int count) {
    for (int i = 0; i < 1000; ++i) {
      if (std::count_if(lines_.begin(), lines_.end(),
                        [&](const QString& line) { return line.startsWith(start); }) >= count)
        return true;
      QApplication::processEvents();
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  ASSERT_TRUE(pms.Accept());
  pms.LinkStart();
  EXPECT_TRUE(shown(QStringLiteral("FIAS链路已建立"), 1)) << lines_.join(u'|').toStdString();
  pms.Close();
  EXPECT_TRUE(shown(QStringLiteral("FIAS链路已断开"), 1)) << lines_.join(u'|').toStdString();
  pms.Listen();
  ASSERT_TRUE(pms.Accept());
  pms.LinkStart();
  EXPECT_TRUE(shown(QStringLiteral("FIAS链路已建立"), 2)) << lines_.join(u'|').toStdString();
  EXPECT_EQ(lines_.front(), kStartLine);
  // Only the start is compared because the port differs from run to run.
  EXPECT_TRUE(lines_.at(1).startsWith(QStringLiteral("FIAS正在连接127.0.0.1:")));
}

TEST_F(MainFormTest, MenusAndToolBarOfferTheCommandsInTheirOrder) {
  CreateForm();
  // Turns a list of actions into captions with "-" for each separator, so one comparison covers
  // content, order and grouping.
  auto captions = [](const QList<QAction*>& actions) {
    QStringList result;
    for (const QAction* action : actions)
      result.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return result;
  };
  EXPECT_EQ(captions(form_->menuBar()->actions()),
            (QStringList{"文件(&F)", "工具(&T)", "帮助(&H)"}));
  EXPECT_EQ(captions(form_->FileMenu->actions()), QStringList{"退出(&X)"});
  EXPECT_EQ(captions(form_->ToolMenu->actions()),
            (QStringList{"选项(&O)...", "测试(&T)", "-", "更改管理员密码(&C)"}));
  EXPECT_EQ(captions(form_->HelpMenu->actions()), QStringList{"关于(&A)..."});

  const QList<QAction*> tools = form_->ToolBar->actions();
  EXPECT_EQ(captions(tools), (QStringList{"选项(&O)...", "更改管理员密码(&C)", "-", "关于(&A)...",
                                          "-", "退出(&X)"}));
  // The tool bar needs an icon for each command. The test command has none and is found only in
  // the menu.
  for (const QAction* tool : tools)
    EXPECT_TRUE(tool->isSeparator() || !tool->icon().isNull()) << tool->text().toStdString();
  EXPECT_TRUE(form_->TestAction->icon().isNull());
}

TEST_F(MainFormTest, WrongPasswordOrCancelKeepsTheWindowOpenAndServing) {
  CreateForm();
  form_->show();
  // Two answers are queued for the first close: the password in the wrong case, which brings the
  // error box, and then Escape, which ends the asking. The second close is cancelled straight
  // away.
  driver_.OnDialog(Enter(QStringLiteral("MEKVIR")));
  driver_.OnDialog(PressEscape());
  EXPECT_FALSE(form_->close());
  driver_.OnDialog(PressEscape());
  EXPECT_FALSE(form_->close());

  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(Texts(driver_.Boxes()), std::vector<QString>{QStringLiteral("密码错误 ！")});
  EXPECT_EQ(loopback::Client(port_).Ask(kReadCard).text, kNoCardRead);
  EXPECT_EQ(lines_, QStringList{kStartLine});
}

TEST_F(MainFormTest, PortInUseIsReportedAndTheWindowOpensWithoutAServer) {
  {
    asio::io_context io;
    // Holds the port only inside this block, so it is taken while the window is created and free
    // afterwards.
    asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::any(), port_});
    CreateForm();
  }
  ASSERT_EQ(driver_.Boxes().size(), 1u);
  EXPECT_EQ(driver_.Boxes()[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(driver_.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(driver_.Boxes()[0].text.contains(QString::number(port_)))
      << driver_.Boxes()[0].text.toStdString();
  EXPECT_EQ(lines_, QStringList{kStartLine});

  form_->show();
  EXPECT_TRUE(form_->isVisible());
  EXPECT_FALSE(Listening(port_));  // the port is free again, and nobody took it up
}

// A device that counts how often its options dialog was asked for.
class OptionDialogCounter : public TBaseDoorlock {
 public:
  void ShowOptionDialog() override { ++shown; }
  int shown = 0;
};

TEST_F(MainFormTest, OptionsAskForThePasswordThenShowTheDevicesDialogWhenThereIsOne) {
  CreateForm();
  OptionDialogCounter device;
  // The right password with a device, a cancelled question with a device, and the right password
  // without one. Only the first may show the options.
  const struct {
    TBaseDoorlock* doorlock;
    const char* password;  // nullptr: Cancel
    int shown;
  } cases[] = {{&device, "mekvir", 1}, {&device, nullptr, 0}, {nullptr, "mekvir", 0}};
  for (const auto& c : cases) {
    device.shown = 0;
    TScopedInstall<TBaseDoorlock*> installed(Doorlock, c.doorlock);
    driver_.OnDialog(c.password != nullptr ? Enter(QString::fromUtf8(c.password)) : PressEscape());
    form_->OptionAction->trigger();  // a further dialog would fail the test
    EXPECT_EQ(device.shown, c.shown);
    // Holds for the case without a device too: the password is asked for before it matters whether
    // there is anything to show.
    EXPECT_FALSE(driver_.ActionsLeft());
  }
  EXPECT_TRUE(driver_.Boxes().empty());
}

// Which devices showed their options dialog: "doorlock", "police", "member", "hand".
std::vector<std::string> OptionDialogsShown(const OptionDialogCounter& doorlock,
                                            const FakePolice& police, const FakeMember& member,
                                            const FakeHand& hand) {
  // A name is entered as often as its device was asked, so a dialog shown twice appears as two
  // entries and fails the comparison.
  std::vector<std::string> shown;
  // The fakes keep their calls as text, so the requests are counted there; the door-lock device
  // has a counter of its own.
  auto asked = [](const CallRecorder& device) {
    const std::vector<std::string> calls = device.Calls();
    return std::count(calls.begin(), calls.end(), "ShowOptionDialog()");
  };
  shown.insert(shown.end(), doorlock.shown, "doorlock");
  shown.insert(shown.end(), asked(police), "police");
  shown.insert(shown.end(), asked(member), "member");
  shown.insert(shown.end(), asked(hand), "hand");
  return shown;
}

TEST_F(MainFormTest, OptionsAndTestOpenWhatTheKindHasWhileItsDeviceIsSet) {
  CreateForm();
  form_->show();
  OptionDialogCounter doorlock;
  FakePolice police;
  FakeMember member;
  FakeHand hand;
  // The kinds 0 and 5 have neither dialog, even with the devices set.
  const struct {
    int kind;
    const char* options;  // the device whose options dialog Options shows; nullptr: none
    const char* test;     // the dialog Test opens; "box": the police guest box; nullptr: none
  } cases[] = {{kDoorlockInterface, "doorlock", "DoorlockTestForm"},
               {kPoliceInterface, "police", "box"},
               {kMemberInterface, "member", "MemberTestForm"},
               {kHandInterface, "hand", "HandTestForm"},
               {0, nullptr, nullptr},
               {5, nullptr, nullptr}};
  // The second pass sets the devices to null; then no kind may open anything. The installations
  // end with each pass, and that of the kind with each case.
  for (const bool devicesSet : {true, false}) {
    TScopedInstall<TBaseDoorlock*> installedDoorlock(Doorlock, devicesSet ? &doorlock : nullptr);
    TScopedInstall<TBasePolice*> installedPolice(Police, devicesSet ? &police : nullptr);
    TScopedInstall<TBaseMember*> installedMember(Member, devicesSet ? &member : nullptr);
    TScopedInstall<TBaseHand*> installedHand(Hand, devicesSet ? &hand : nullptr);
    for (const auto& c : cases) {
      const std::string what =
          "kind " + std::to_string(c.kind) + (devicesSet ? " with devices" : " without devices");
      TScopedInstall<int> kind(InterfaceKind, c.kind);
      doorlock.shown = 0;
      police.ClearCalls();
      member.ClearCalls();
      hand.ClearCalls();
      // Queued for every case, as Options asks for the password even when nothing will open. Test
      // gets no such answer: it opens without the password.
      driver_.OnDialog(Enter(QStringLiteral("mekvir")));
      form_->OptionAction->trigger();  // a further dialog would fail the test
      const bool opens = devicesSet && c.options != nullptr;
      EXPECT_EQ(OptionDialogsShown(doorlock, police, member, hand),
                opens ? std::vector<std::string>{c.options} : std::vector<std::string>{})
          << what;

      QString opened;
      bool centred = false;
      const QWindow* transientParent = nullptr;
      // `opens` has to come first: it is false for the kinds whose test is nullptr, and
      // std::string must not be built from that.
      if (opens && std::string(c.test) != "box") {
        // What is to be checked is copied out while the dialog is open; it is then rejected so
        // that trigger() can return.
        driver_.OnDialog([&](QDialog& dialog) {
          opened = dialog.objectName();
          centred = CentredOn(dialog.frameGeometry(), AvailableScreen());
          transientParent = dialog.windowHandle()->transientParent();
          dialog.reject();
        });
      }
      // The boxes add up over all cases, so the count before the command is kept and compared with
      // the one after it. Only the police kind with its device adds one.
      const std::size_t boxes = driver_.Boxes().size();
      form_->TestAction->trigger();
      EXPECT_FALSE(driver_.ActionsLeft()) << what;
      const bool showsBox = opens && std::string(c.test) == "box";
      EXPECT_EQ(driver_.Boxes().size(), boxes + (showsBox ? 1 : 0)) << what;
      if (opens && !showsBox) {
        EXPECT_EQ(opened, QString::fromLatin1(c.test)) << what;
        EXPECT_TRUE(centred) << what << ": not centred on the screen";
        // Without an owner, yet a dialog of the main window for the window manager.
        EXPECT_EQ(transientParent, form_->windowHandle()) << what;
      }
    }
  }
}

TEST_F(MainFormTest, PoliceTestShowsTheGuestRecordOrSaysThereIsNone) {
  CreateForm();
  FakePolice police;
  TScopedInstall<TBasePolice*> installed(Police, &police);
  TScopedInstall<int> kind(InterfaceKind, kPoliceInterface);
  // The fake holds no guest yet, so this gives the first box. The second command, after the guest
  // is set, must show the new record.
  form_->TestAction->trigger();  // no guest record
  TGuest guest;
  guest.Name = "张三&";
  guest.GenderID = "1";
  police.guest = guest;
  form_->TestAction->trigger();
  ASSERT_EQ(driver_.Boxes().size(), 2u);
  EXPECT_EQ(driver_.Boxes()[0].text, QStringLiteral("没有旅客记录"));
  EXPECT_EQ(driver_.Boxes()[1].text, QString::fromStdString(GuestToXml(guest)));
  EXPECT_EQ(driver_.Boxes()[1].caption, QStringLiteral("提示"));
  // The record is shown as a plain note, without the icon that error boxes carry.
  EXPECT_EQ(driver_.Boxes()[1].icon, QMessageBox::NoIcon);
}

TEST_F(MainFormTest, ShutdownClosesTheDialogsAboveAndTheWindowWithoutThePassword) {
  CreateForm();
  bool dialogClosed = false;
  // The close asks for the password; the shut-down comes while that dialog is open.
  driver_.OnDialog([this, &dialogClosed](QDialog& dialog) {
    form_->Shutdown();
    // The shut-down takes effect through the event loop, so this handler has to keep handling
    // events while it waits. The limit of ten seconds turns a dialog that stays open into a failed
    // check instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (dialog.isVisible() && std::chrono::steady_clock::now() < deadline)
      WaitEvents(10);
    dialogClosed = !dialog.isVisible();
  });
  // No password is ever entered, yet ShowModal() must return.
  ShowModalAndClose([this] { form_->close(); });

  EXPECT_TRUE(dialogClosed);
  EXPECT_FALSE(form_->isVisible());
  form_.reset();
  EXPECT_EQ(lines_, (QStringList{kStartLine, kStopLine}));
  EXPECT_TRUE(driver_.Boxes().empty());
}

TEST(InfoMemoLinkTest, LinesFromOtherThreadsArriveLaterWithoutWaitingForTheUiThread) {
  QPlainTextEdit panel;
  TInfoMemoLink link(&panel);
  // Called on the UI thread, the line is in the panel as soon as the call returns.
  link.AppendLine("界面线程");
  EXPECT_EQ(panel.toPlainText(), QStringLiteral("界面线程"));

  // The UI thread is busy here and handles no events while the other thread appends.
  auto appended = std::async(std::launch::async, [&link] { link.AppendLine("连接线程"); });
  // A call that waited for the UI thread could not finish here, as this thread is only waiting and
  // handles no events.
  ASSERT_EQ(appended.wait_for(10s), std::future_status::ready);
  // The line is queued but not shown until events are handled.
  EXPECT_EQ(panel.toPlainText(), QStringLiteral("界面线程"));
  QCoreApplication::processEvents();
  EXPECT_EQ(panel.toPlainText(), QStringLiteral("界面线程\n连接线程"));

  // Once detached (the window is going), lines are dropped.
  link.Detach();
  // get() waits for the other thread, so its line has been handed over before events are handled
  // below.
  std::async(std::launch::async, [&link] { link.AppendLine("太晚"); }).get();
  link.AppendLine("也太晚");
  // Handles whatever might be queued, so the unchanged text shows that both late lines were
  // dropped and not merely delayed.
  QCoreApplication::processEvents();
  EXPECT_EQ(panel.toPlainText(), QStringLiteral("界面线程\n连接线程"));
}

}  // namespace
