/*
 * Checks the behaviour shared by the program's dialogs and message boxes: trimming of typed text,
 * errors escaping from handlers, window style, placement, and output without a display. A
 * ModalDriver created before the boxes appear records them, and the tests then compare its list
 * with what they triggered. Dialogs are covered through one table of factories, so each placement
 * rule runs over the same set, with an off-centre window serving to tell owner and screen apart.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "FormLayout.h"
#include "ModalDriver.h"
#include "encoder/DeviceLock.h"
#include "support/RunFolder.h"
#include "ui/AboutFormUnit.h"
#include "ui/ChangePasswordFormUnit.h"
#include "ui/CheckPasswordFormUnit.h"
#include "ui/DialogSupportUnit.h"
#include "ui/DoorlockTestFormUnit.h"
#include "ui/HandTestFormUnit.h"
#include "ui/MemberTestFormUnit.h"
#include "ui/OptionFormUnit.h"

namespace {

// Control characters go as well as blanks, including 0x7F and 0x85, but the blank inside "a b"
// stays. The ideographic space U+3000 is kept, which a trim of all Unicode white space would
// remove.
TEST(DialogSupportTest, TrimRemovesBlanksAndControlCharactersAtTheEndsOnly) {
  const struct {
    QString typed, trimmed;
  } cases[] = {
      {QStringLiteral("  a b  "), QStringLiteral("a b")},
      {QStringLiteral("\t\r\na\x01"), QStringLiteral("a")},
      {QString(QChar(0x7F)) + QStringLiteral("x") + QChar(0x85), QStringLiteral("x")},
      {QStringLiteral(" \t "), QString()},
      {QStringLiteral("\u3000密码\u3000"), QStringLiteral("\u3000密码\u3000")},  // not blanks
  };
  for (const auto& c : cases)
    EXPECT_EQ(TrimBlanksAndControls(c.typed), c.trimmed);
}

// A form whose click handler takes the device lock and fails.
class FailingForm : public QWidget {
 public:
  FailingForm() { ConnectClick(&button, this, &FailingForm::ButtonClick); }
  QPushButton button{this};

 private:
  void ButtonClick() {
    // Held while the exception is thrown, so the lock is free again only once the handler's stack
    // has unwound.
    std::lock_guard lock(DeviceLock);
    throw std::runtime_error("Option.ini 无法写入");
  }
};

// The second click shows that the first error left the form usable: two clicks must give two
// boxes.
TEST(DialogSupportTest, ErrorEscapingAClickHandlerIsShownAndTheProgramGoesOn) {
  ModalDriver driver;
  FailingForm form;
  form.button.click();
  form.button.click();
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(driver.Boxes()[0].text, QStringLiteral("Option.ini 无法写入"));
  EXPECT_EQ(driver.Boxes()[0].icon, QMessageBox::Critical);
  // A successful try_lock takes the lock, so it must be given back for the tests that follow.
  EXPECT_TRUE(DeviceLock.try_lock());  // the handler unwound before the box
  DeviceLock.unlock();
}

// A widget whose event handler fails on a user event.
class FailingWidget : public QWidget {
 public:
  // Counts the user events and selects the outcome: the first throws a standard exception, the
  // second an int, and later ones succeed.
  int events = 0;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User)
      return QWidget::event(e);
    if (++events == 1)
      throw std::runtime_error("escaped from an event handler");
    if (events == 2)
      throw 42;
    return true;
  }
};

// The standard exception is shown with its own text and the int, which has none, with the general
// message. The third event succeeds, so three events give only two boxes, while the count of 3
// shows that delivery went on after both errors.
TEST(DialogSupportTest, ApplicationShowsAnErrorEscapingAnyEventHandler) {
  ModalDriver driver;
  FailingWidget widget;
  for (int i = 0; i < 3; ++i) {
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&widget, &event);
  }
  EXPECT_EQ(widget.events, 3);
  EXPECT_EQ(Texts(driver.Boxes()),
            (std::vector<QString>{QStringLiteral("escaped from an event handler"),
                                  QStringLiteral("发生未知错误。")}));
}

// Kinds 1 to 4 each have a title of their own; 0 stands for a kind without one and gets the
// general wording.
TEST(DialogSupportTest, AboutBoxNamesTheInterfaceKind) {
  const struct {
    int kind;
    const char* caption;
    const char* title;
  } cases[] = {{1, "关于 岚序PMS门锁接口", "岚序PMS门锁接口"},
               {2, "关于 岚序PMS公安接口", "岚序PMS公安接口"},
               {3, "关于 岚序PMS会员卡接口", "岚序PMS会员卡接口"},
               {4, "关于 岚序PMS手牌接口", "岚序PMS手牌接口"},
               {0, "关于...", "岚序PMS接口"}};
  for (const auto& c : cases) {
    TAboutForm form(c.kind);
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(form.lblAppTitle->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(form.lblVersion->text(), QStringLiteral("版本 1.0.0.0"));
    EXPECT_EQ(form.lblCompany->text(), QStringLiteral("岚序信息技术有限公司"));
    // An image that failed to load would give an empty pixmap, so the size also proves that the
    // picture is there.
    EXPECT_EQ(form.imgProduct->pixmap().size(), QSize(132, 238));
  }
}

// Every dialog of the program, made with `owner` (nullptr: none).
const struct {
  // Must equal the dialog's object name, and labels its failures.
  const char* name;
  // Constructors differ, as the about box also needs a kind, so each is wrapped in a function
  // taking just the owner.
  std::function<std::unique_ptr<QDialog>(QWidget* owner)> make;
} kDialogs[] = {
    {"CheckPasswordForm", [](QWidget* o) { return std::make_unique<TCheckPasswordForm>(o); }},
    {"ChangePasswordForm", [](QWidget* o) { return std::make_unique<TChangePasswordForm>(o); }},
    {"AboutForm", [](QWidget* o) { return std::make_unique<TAboutForm>(1, o); }},
    {"OptionForm", [](QWidget* o) { return std::make_unique<TOptionForm>(o); }},
    {"DoorlockTestForm", [](QWidget* o) { return std::make_unique<TDoorlockTestForm>(o); }},
    {"HandTestForm", [](QWidget* o) { return std::make_unique<THandTestForm>(o); }},
    {"MemberTestForm", [](QWidget* o) { return std::make_unique<TMemberTestForm>(o); }},
};

// A visible window away from the screen's centre (800 x 600 under the offscreen
// platform), large enough to centre every dialog on it.
class OffCentreOwner : public QWidget {
 public:
  // With the screen at 0,0 and 800 x 600, the window's centre is at 430,340 and the screen's at
  // 400,300. That gap lets a test see which of the two a dialog was centred on.
  OffCentreOwner() {
    setGeometry(AvailableScreen().topLeft().x() + 180, AvailableScreen().topLeft().y() + 140, 500,
                400);
    show();
  }
};

TEST(DialogSupportTest, DialogsAreFixedWithoutMinimiseOrMaximiseAndOpenCentredOnTheScreen) {
  RunFolder run;  // the options dialog shows Option
  for (const auto& d : kDialogs) {
    const std::unique_ptr<QDialog> dialog = d.make(nullptr);
    EXPECT_EQ(dialog->objectName(), QString::fromLatin1(d.name));
    dialog->show();
    // Lets the pending window events run, so that the geometry read below is the final one.
    QCoreApplication::processEvents();
    // A dialog cannot be resized when its minimum and maximum sizes are equal; its actual size
    // must match them too.
    const bool fixedSize =
        dialog->minimumSize() == dialog->maximumSize() && dialog->size() == dialog->minimumSize();
    ExpectFixedWithoutMinimiseOrMaximise(dialog->windowFlags(), fixedSize, d.name);
    EXPECT_TRUE(CentredOn(dialog->frameGeometry(), AvailableScreen()))
        << d.name << " at " << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y();
    dialog->hide();
  }
}

TEST(DialogSupportTest, DialogWithAVisibleOwnerOpensCentredOnIt) {
  RunFolder run;
  OffCentreOwner owner;
  // Were the owner itself centred, the checks below would pass even for dialogs that ignored it.
  ASSERT_FALSE(CentredOn(owner.frameGeometry(), AvailableScreen()));
  for (const auto& d : kDialogs) {
    // The dialog is destroyed at the end of each pass, before its owner, which therefore does not
    // delete it a second time.
    const std::unique_ptr<QDialog> dialog = d.make(&owner);
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(CentredOn(dialog->frameGeometry(), owner.frameGeometry()))
        << d.name << " at " << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y();
    dialog->hide();
  }
}

TEST(DialogSupportTest, MessageBoxesAreFixedWithoutMinimiseOrMaximiseAndOpenCentred) {
  ModalDriver driver;
  OffCentreOwner owner;
  const struct {
    void (*show)(QWidget*, const QString&);
    QMessageBox::Icon icon;
  } boxes[] = {{&ShowErrorBox, QMessageBox::Critical},
               {&ShowInformationBox, QMessageBox::Information},
               {&ShowPlainBox, QMessageBox::NoIcon}};
  // Every kind is shown twice, first without and then with an owner, and the checks below rely on
  // this order.
  for (const auto& b : boxes) {
    b.show(nullptr, QStringLiteral("参数已经发生变化,请重新启动程序"));
    b.show(&owner, QStringLiteral("密码错误 ！"));
  }
  ASSERT_EQ(driver.Boxes().size(), 2 * std::size(boxes));
  for (std::size_t i = 0; i < driver.Boxes().size(); ++i) {
    const ShownBox& box = driver.Boxes()[i];
    const std::string what = "box " + std::to_string(i);
    EXPECT_EQ(box.caption, QStringLiteral("提示")) << what;
    // Box i belongs to kind i / 2, and an even i had no owner: box 3 is the information box shown
    // on the owner.
    EXPECT_EQ(box.icon, boxes[i / 2].icon) << what;
    ExpectFixedWithoutMinimiseOrMaximise(box.flags, box.fixedSize, what);
    EXPECT_TRUE(CentredOn(box.frame, i % 2 == 0 ? AvailableScreen() : owner.frameGeometry()))
        << what << " at " << box.frame.x() << "," << box.frame.y();
  }
}

// Two separate rules: the window system must treat the dialog as belonging to the main window, yet
// its position follows the screen. The main window is placed off-centre so that the two cannot be
// confused.
TEST(DialogSupportTest, OwnerlessDialogsAndBoxesAreDialogsOfTheMainWindowYetCentredOnTheScreen) {
  RunFolder run;
  ModalDriver driver;
  QMainWindow main;
  main.setGeometry(AvailableScreen().x() + 180, AvailableScreen().y() + 140, 500, 400);
  // A widget has no window handle until its native window is created, and the comparisons below
  // need one.
  main.show();
  QCoreApplication::processEvents();
  for (const auto& d : kDialogs) {
    const std::unique_ptr<QDialog> dialog = d.make(nullptr);
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->windowHandle()->transientParent(), main.windowHandle()) << d.name;
    EXPECT_TRUE(CentredOn(dialog->frameGeometry(), AvailableScreen())) << d.name;
    dialog->hide();
  }
  ShowErrorBox(nullptr, QStringLiteral("发生未知错误。"));
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].transientParent, main.windowHandle());
  EXPECT_TRUE(CentredOn(driver.Boxes()[0].frame, AvailableScreen()));
}

TEST(DialogSupportTest, WithoutADisplayBoxesGoToStandardErrorAsOneLineAndAreAnsweredAtOnce) {
  ModalDriver driver;
  // Switches the mode back on leaving the block, even by an exception; otherwise later tests in
  // this process would get text instead of boxes.
  struct TAnswered {
    TAnswered() { AnswerMessageBoxesOnStandardError(true); }
    ~TAnswered() { AnswerMessageBoxesOnStandardError(false); }
  };
  // Declared outside the block, so the captured text can be checked after the mode is switched
  // back.
  std::string written;
  {
    TAnswered answered;
    ::testing::internal::CaptureStderr();
    ShowErrorBox(nullptr, QStringLiteral("无法加载 libWrenDll.so:\r\n没有那个文件\n第三行"));
    ShowPlainBox(nullptr, QStringLiteral("<Guest>\r</Guest>"));
    written = ::testing::internal::GetCapturedStderr();
  }
  // A "\r\n" pair becomes one blank, and so does a lone "\r" or "\n", which keeps each box on a
  // single line.
  EXPECT_EQ(written,
            "提示: 无法加载 libWrenDll.so: 没有那个文件 第三行\n"
            "提示: <Guest> </Guest>\n");
  EXPECT_TRUE(driver.Boxes().empty());  // answered without being shown

  // With the mode off again, a box must reach the driver as before.
  ShowInformationBox(nullptr, QStringLiteral("管理员密码更改成功！"));
  EXPECT_EQ(Texts(driver.Boxes()), std::vector<QString>{QStringLiteral("管理员密码更改成功！")});
}

}  // namespace
