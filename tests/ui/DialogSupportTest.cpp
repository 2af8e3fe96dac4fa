#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <mutex>
#include <stdexcept>

#include "ModalDriver.h"
#include "ui/AboutFormUnit.h"
#include "ui/DialogSupportUnit.h"
#include "device/DeviceLock.h"

namespace {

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
    std::lock_guard lock(DeviceLock);
    throw std::runtime_error("Option.ini 无法写入");
  }
};

TEST(DialogSupportTest, ErrorEscapingAClickHandlerIsShownAndTheProgramGoesOn) {
  ModalDriver driver;
  FailingForm form;
  form.button.click();
  form.button.click();
  ASSERT_EQ(driver.Boxes().size(), 2u);
  EXPECT_EQ(driver.Boxes()[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(driver.Boxes()[0].text, QStringLiteral("Option.ini 无法写入"));
  EXPECT_EQ(driver.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(DeviceLock.try_lock());  // the handler unwound before the box
  DeviceLock.unlock();
}

// A widget whose event handler fails on a user event.
class FailingWidget : public QWidget {
 public:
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
    EXPECT_EQ(form.imgProduct->pixmap().size(), QSize(132, 238));
  }
}

}  // namespace
