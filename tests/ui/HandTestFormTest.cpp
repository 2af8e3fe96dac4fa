/*
 * Drives the hand test dialog with a FakeHand installed as Hand. A click becomes a device call
 * that the fake keeps as text, and the tests compare that text, the hand number box and the
 * message boxes. One test also builds the door-lock dialog and holds both forms to the same
 * layout.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <string>
#include <vector>

#include "FormLayout.h"
#include "ModalDriver.h"
#include "kinds/BaseHandUnit.h"
#include "platform/DateTime.h"
#include "platform/ScopedInstall.h"
#include "support/FakeKindDevices.h"
#include "support/TempDir.h"
#include "ui/DoorlockTestFormUnit.h"
#include "ui/HandTestFormUnit.h"

namespace {

// The fake is declared before the installation pointing to it, so it outlives it.
class HandTestFormTest : public ::testing::Test {
 protected:
  FakeHand device_;
  TScopedInstall<TBaseHand*> installed_{Hand, &device_};
  ModalDriver driver_;
};

DateTime Parsed(const QLineEdit* box) {
  const auto value = ParseDateTimeText(box->text().toStdString());
  EXPECT_TRUE(value.has_value()) << box->text().toStdString();
  return value.value_or(DateTime{});
}

TEST_F(HandTestFormTest, OpensWithTheStayFromAnHourAgoToTwoDaysAhead) {
  // Two clock readings enclose the one made by the form, so the check-in can be bounded without
  // knowing its exact second.
  const DateTime before = Now();
  THandTestForm form;
  const DateTime after = Now();

  EXPECT_EQ(form.windowTitle(), QStringLiteral("测试"));
  EXPECT_EQ(form.size(), QSize(599, 394));
  const QRegularExpression pattern(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)"));
  EXPECT_TRUE(pattern.match(form.CheckInDateTimeTxt->text()).hasMatch());
  EXPECT_TRUE(pattern.match(form.CheckOutDateTimeTxt->text()).hasMatch());
  const DateTime checkIn = Parsed(form.CheckInDateTimeTxt);
  EXPECT_LE(IncMinute(before, -60), checkIn);
  EXPECT_LE(checkIn, IncMinute(after, -60));
  // 49 hours after a check-in set one hour back is 48 hours from now.
  EXPECT_EQ(Parsed(form.CheckOutDateTimeTxt), IncMinute(checkIn, 49 * 60));
  EXPECT_EQ(form.RoomBuildingCodeTxt->text(), QStringLiteral("00"));
  EXPECT_EQ(form.RoomFloorCodeTxt->text(), QStringLiteral("01"));
  EXPECT_EQ(form.RoomNoTxt->text(), QStringLiteral("01"));
  EXPECT_TRUE(form.HandNoTxt->text().isEmpty());
  EXPECT_TRUE(device_.Calls().empty());  // opening drives nothing
}

TEST_F(HandTestFormTest, HasTheDoorlockDialogsLayoutWithTheHandNumberForTheCardNumber) {
  THandTestForm hand;
  TDoorlockTestForm doorlock;
  EXPECT_EQ(hand.font(), doorlock.font());
  // Only direct children are compared, so widgets nested inside a control do not count on either
  // side.
  const QList<QWidget*> controls =
      doorlock.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  EXPECT_EQ(hand.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
            controls.size());
  // The fixed count keeps the loop below from passing on an empty list.
  EXPECT_EQ(controls.size(), 19);
  for (const QWidget* control : controls) {
    QString name = control->objectName();
    // Turns lblCardNo into lblHandNo and CardNoTxt into HandNoTxt; ReadCardBtn holds "Card" but
    // not "CardNo" and keeps its name.
    name.replace(QStringLiteral("CardNo"), QStringLiteral("HandNo"));
    const QWidget* same = hand.findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    ASSERT_NE(same, nullptr) << name.toStdString();
    EXPECT_STREQ(same->metaObject()->className(), control->metaObject()->className());
    EXPECT_EQ(same->geometry(), control->geometry()) << name.toStdString();
    // The time boxes are filled at each form's own creation, so their texts can differ by a
    // second.
    if (!name.contains(QStringLiteral("DateTime"))) {
      EXPECT_EQ(ControlText(same), ControlText(control)) << name.toStdString();
    }
  }
  EXPECT_EQ(hand.lblHandNo->buddy(), hand.HandNoTxt);
  EXPECT_FALSE(hand.IsCopyCheckBox->isChecked());
}

TEST_F(HandTestFormTest, ButtonsDriveTheirOperationUnderTheDeviceLock) {
  THandTestForm form;
  form.HandNoTxt->setText(QStringLiteral("typed"));
  const struct {
    QPushButton* button;
    const char* call;  // the hand number arrives empty, whatever the box holds
    const char* shown;
  } cases[] = {
      {form.OpenPortBtn, "OpenPort()", "typed"},   {form.beepBtn, "Beep()", "typed"},
      {form.ClosePortBtn, "ClosePort()", "typed"}, {form.WriteCardBtn, "IssueHand()", "typed"},
      {form.EraseCardBtn, "EraseHand()", "typed"}, {form.ReadCardBtn, "ReadHand()", "H1"}};
  // ReadCardBtn is last in the table because it overwrites the box: the five clicks before it must
  // leave "typed" standing.
  for (const auto& c : cases) {
    device_.ClearCalls();
    c.button->click();
    EXPECT_EQ(device_.Calls(), std::vector<std::string>{c.call});
    EXPECT_EQ(form.HandNoTxt->text(), QString::fromUtf8(c.shown)) << c.call;
  }
  EXPECT_TRUE(device_.LockAlwaysHeld());
  EXPECT_TRUE(driver_.Boxes().empty());  // results are not reported
}

TEST_F(HandTestFormTest, FailedReadStillShowsWhatTheDeviceReturned) {
  THandTestForm form;
  device_.succeeds = false;
  for (const char* number : {"H9", ""}) {
    // Refilled before each read, so that the empty number has to clear the box and cannot pass as
    // an untouched one.
    form.HandNoTxt->setText(QStringLiteral("old"));
    device_.handNo = number;
    form.ReadCardBtn->click();
    EXPECT_EQ(form.HandNoTxt->text(), QString::fromUtf8(number));
  }
}

TEST_F(HandTestFormTest, DeviceErrorIsShownAndTheDialogGoesOn) {
  THandTestForm form;
  device_.error = "tag jammed";
  form.ReadCardBtn->click();
  EXPECT_EQ(Texts(driver_.Boxes()), std::vector<QString>{QStringLiteral("tag jammed")});
  EXPECT_FALSE(DeviceLockHeldElsewhere());
  device_.error = nullptr;
  form.beepBtn->click();
  // The log was not cleared after the failed read, so only the latest call is looked at.
  EXPECT_EQ(device_.Calls().back(), "Beep()");
}

}  // namespace
