/*
 * Drives the member card test dialog through its real widgets and checks which calls reach the
 * device behind it. The fixture installs a fake device in the global Member pointer before a test
 * builds its form, so a click ends up as a text entry in the fake's call list, its arguments
 * joined by bars. Tests compare that list, the edit boxes and the message boxes that the driver
 * recorded. The fake's answer and error are plain fields and have to be set before the click that
 * uses them.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "FormLayout.h"
#include "ModalDriver.h"
#include "kinds/BaseMemberUnit.h"
#include "platform/ScopedInstall.h"
#include "support/FakeKindDevices.h"
#include "support/TempDir.h"
#include "ui/MemberTestFormUnit.h"

namespace {

// Members are destroyed in reverse order, so the install guard goes before the device it points
// to. A test's form is a local of the test body and is gone before either of them.
class MemberTestFormTest : public ::testing::Test {
 protected:
  FakeMember device_;
  TScopedInstall<TBaseMember*> installed_{Member, &device_};
  ModalDriver driver_;
};

TEST_F(MemberTestFormTest, OpensWithTheHotelCardSelectedAndThePasswordMasked) {
  TMemberTestForm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("测试"));
  EXPECT_EQ(form.size(), QSize(441, 311));
  EXPECT_TRUE(form.ChannelCmb->isEditable());
  ASSERT_EQ(form.ChannelCmb->count(), 2);
  EXPECT_EQ(form.ChannelCmb->itemText(0), QStringLiteral("酒店会员卡"));
  EXPECT_EQ(form.ChannelCmb->itemText(1), QStringLiteral("岚序联盟卡"));
  EXPECT_EQ(form.ChannelCmb->currentIndex(), 0);
  EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(form.CardNoEdit->text().isEmpty());
  EXPECT_TRUE(device_.Calls().empty());
}

TEST_F(MemberTestFormTest, ControlsHaveTheirDesignedNamesTextsAndPlaces) {
  TMemberTestForm form;
  EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
  // The list has to be complete, since the number of direct children is compared too: twelve here.
  // The combo box has nullptr because ControlText knows no text for it, and a label of size 0 by 0
  // is checked for its position alone.
  ExpectDesignedLayout(form, {{"OpenPortBtn", "打开串口", {24, 16, 75, 25}},
                              {"beepBtn", "Beep", {160, 16, 75, 25}},
                              {"ClosePortBtn", "关闭串口", {296, 16, 75, 25}},
                              {"lblChannel", "类型", {94, 83, 32, 13}},
                              {"ChannelCmb", nullptr, {150, 77, 169, 21}},
                              {"lblCardNo", "卡号", {94, 133, 0, 0}},
                              {"CardNoEdit", "", {150, 125, 169, 21}},
                              {"lblPassword", "密码:", {94, 173, 0, 0}},
                              {"PasswordEdit", "", {150, 165, 169, 21}},
                              {"ReadCardBtn", "读卡", {78, 221, 75, 25}},
                              {"WriteCardBtn", "写卡", {182, 221, 75, 25}},
                              {"PrintCardBtn", "打印卡", {280, 221, 75, 25}}});
}

// A single trailing blank is enough to turn channel -1 into 11, and so is an empty box; no
// trimming happens on the way.
TEST_F(MemberTestFormTest, ChannelIsTheHotelCardOnlyForItsExactText) {
  const struct {
    int index;  // -1: type `typed` instead
    const char* typed;
    const char* channel;
  } cases[] = {
      {0, "", "-1"},          {1, "", "11"}, {-1, "酒店会员卡", "-1"}, {-1, "酒店会员卡 ", "11"},
      {-1, "any card", "11"}, {-1, "", "11"}};
  for (const auto& c : cases) {
    TMemberTestForm form;
    // Typing leaves the current index at 0, the hotel card. The row "any card" still expects 11,
    // so the form has to go by the text in the box and not by the index.
    if (c.index >= 0)
      form.ChannelCmb->setCurrentIndex(c.index);
    else
      form.ChannelCmb->setEditText(QString::fromUtf8(c.typed));
    form.CardNoEdit->setText(QStringLiteral("C5"));
    device_.ClearCalls();
    // The read puts M001 in place of C5, which is why the write below is expected with M001.
    form.ReadCardBtn->click();
    form.WriteCardBtn->click();
    // The read overwrote the card number box before the write read it.
    EXPECT_EQ(device_.Calls(),
              (std::vector<std::string>{std::string("ReadMemberCard(false||") + c.channel + ")",
                                        std::string("WriteMemberCard(M001||||") + c.channel + ")"}))
        << c.index << c.typed;
  }
}

TEST_F(MemberTestFormTest, ReadShowsNumberAndPasswordAlsoAfterAFailure) {
  TMemberTestForm form;
  // Both rounds use one form and start from "old", so a failing read that left the boxes alone
  // would be noticed.
  for (const bool succeeds : {true, false}) {
    device_.succeeds = succeeds;
    // The failing round brings another number and an empty password, so the password box must end
    // up cleared.
    device_.card = {succeeds ? "M1" : "M2", succeeds ? "secret" : "", "2030-01-01", "G", "1"};
    form.CardNoEdit->setText(QStringLiteral("old"));
    form.PasswordEdit->setText(QStringLiteral("old"));
    form.ReadCardBtn->click();
    EXPECT_EQ(form.CardNoEdit->text().toStdString(), device_.card.CardNo);
    EXPECT_EQ(form.PasswordEdit->text().toStdString(), device_.card.Password);
  }
  EXPECT_TRUE(driver_.Boxes().empty());
}

// Nothing is filled in, so the four bars stand between empty fields, and the channel is -1 from
// the first item, which is selected at the start.
TEST_F(MemberTestFormTest, WriteWithAnEmptyBoxPassesAnEmptyCardNumber) {
  TMemberTestForm form;
  form.WriteCardBtn->click();
  EXPECT_EQ(device_.Calls(), std::vector<std::string>{"WriteMemberCard(||||-1)"});
}

// The second click comes after type, number and password have all changed, and must still give the
// same call as the first.
TEST_F(MemberTestFormTest, PrintAlwaysPrintsTheTestTextForTheTestCard) {
  TMemberTestForm form;
  const std::string print = "PrintMemberCard(88888888|\r\n当前消费:100\r\n卡内余额:300)";
  form.PrintCardBtn->click();
  form.ChannelCmb->setCurrentIndex(1);
  form.CardNoEdit->setText(QStringLiteral("C7"));
  form.PasswordEdit->setText(QStringLiteral("pw"));
  form.PrintCardBtn->click();
  EXPECT_EQ(device_.Calls(), (std::vector<std::string>{print, print}));
}

TEST_F(MemberTestFormTest, PortButtonsAndBeepUnderTheDeviceLock) {
  TMemberTestForm form;
  form.OpenPortBtn->click();
  form.beepBtn->click();
  form.ClosePortBtn->click();
  // The read comes after the port was closed and still reaches the device: the form itself does
  // not hold it back.
  form.ReadCardBtn->click();
  EXPECT_EQ(device_.Calls(), (std::vector<std::string>{"OpenPort()", "Beep()", "ClosePort()",
                                                       "ReadMemberCard(false||-1)"}));
  EXPECT_TRUE(device_.LockAlwaysHeld());
  EXPECT_TRUE(driver_.Boxes().empty());
}

TEST_F(MemberTestFormTest, DeviceErrorIsShownAndTheDialogGoesOn) {
  TMemberTestForm form;
  device_.error = "card jammed";
  form.PrintCardBtn->click();
  EXPECT_EQ(Texts(driver_.Boxes()), std::vector<QString>{QStringLiteral("card jammed")});
  // The failing path must give the device lock back as well.
  EXPECT_FALSE(DeviceLockHeldElsewhere());
}

}  // namespace
