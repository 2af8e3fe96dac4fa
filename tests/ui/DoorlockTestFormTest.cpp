/*
 * Drives the door-lock test dialog by its buttons and text boxes and checks what reaches the
 * encoder. The fixture puts a recording encoder into the global Doorlock, so a click on a form
 * ends in that object, which notes the operation, the arguments of a write and whether the device
 * lock was held. Message boxes are collected by a ModalDriver and compared afterwards. Each test
 * opens its RunFolder before it creates a form, as settings and log text are taken from there.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <stdexcept>

#include "FormLayout.h"
#include "ModalDriver.h"
#include "encoder/BaseDoorlockUnit.h"
#include "platform/DateTime.h"
#include "platform/ScopedInstall.h"
#include "support/DeviceLockProbe.h"
#include "support/RunFolder.h"
#include "ui/DoorlockTestFormUnit.h"

namespace {

// An encoder that records every operation, whether the device lock was held during
// it, and the arguments of each card write.
class RecordingDoorlock : public TBaseDoorlock {
 public:
  // The members stand in the order of WriteCard's parameters, because the record is filled from a
  // plain brace list. Four of them in a row are DateTime, so a changed order would still compile
  // and mix up the times.
  struct Write {
    std::string RegisterId, BuildingCode, FloorCode, RoomCode, GuestName;
    DateTime StartDate, StartTime, EndDate, EndTime;
    bool IsCopy;
  };

  bool OpenPort() override { return Record("OpenPort"); }
  void Beep() override { Record("Beep"); }
  bool ClosePort() override { return Record("ClosePort"); }
  bool WriteCard(const std::string& RegisterId, const std::string& BuildingCode,
                 const std::string& FloorCode, const std::string& RoomCode,
                 const std::string& GuestName, DateTime StartDate, DateTime StartTime,
                 DateTime EndDate, DateTime EndTime, bool IsCopy, std::int64_t& CardNo) override {
    writes.push_back({RegisterId, BuildingCode, FloorCode, RoomCode, GuestName, StartDate,
                      StartTime, EndDate, EndTime, IsCopy});
    // A number other than zero, so that the write test can tell that the dialog does not show it.
    CardNo = 5;
    return Record("WriteCard");
  }
  // Has three outcomes: it throws when readError is set, returns true with the number when readNo
  // is set, and otherwise returns false. In the last case CardNo is left untouched, so the 0
  // expected after a failed read has to come from the dialog.
  bool ReadCard(std::int64_t& CardNo) override {
    // Noted first, so that a read which throws is still listed and its lock still checked.
    Record("ReadCard");
    if (readError)
      throw std::runtime_error(readError);
    if (readNo)
      CardNo = *readNo;
    return readNo.has_value();
  }
  bool EraseCard() override { return Record("EraseCard"); }

  std::vector<std::string> calls;
  // Starts true and can only fall: one operation without the lock keeps it false for the rest of
  // the test. It is also true when nothing was called, so it says something only together with
  // calls or writes.
  bool lockAlwaysHeld = true;
  std::vector<Write> writes;
  std::optional<std::int64_t> readNo;  // nullopt: the read fails
  const char* readError = nullptr;     // set: the read throws this

 private:
  // Asks about the lock from inside the operation, the only moment at which the answer counts.
  // Returns true so that the simple operations can report success with it.
  bool Record(const char* operation) {
    calls.emplace_back(operation);
    lockAlwaysHeld = lockAlwaysHeld && DeviceLockHeldElsewhere();
    return true;
  }
};

class DoorlockTestFormTest : public ::testing::Test {
 protected:
  RecordingDoorlock device_;
  // Declared after device_ and so destroyed before it; the installation has ended by the time the
  // encoder goes.
  TScopedInstall<TBaseDoorlock*> installed_{Doorlock, &device_};
  ModalDriver driver_;
};

// A text that cannot be parsed fails the test but yields a default DateTime, so the test goes on
// without reading an empty optional.
DateTime Parsed(const QLineEdit* box) {
  const auto value = ParseDateTimeText(box->text().toStdString());
  EXPECT_TRUE(value.has_value()) << box->text().toStdString();
  return value.value_or(DateTime{});
}

TEST_F(DoorlockTestFormTest, ControlsHaveTheirDesignedNamesTextsAndPlaces) {
  RunFolder run;
  TDoorlockTestForm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("测试"));
  EXPECT_EQ(form.size(), QSize(599, 394));
  EXPECT_EQ(form.font().family(), QStringLiteral("MS Sans Serif"));
  EXPECT_EQ(form.font().pointSize(), 8);
  // Each entry gives object name, text and place. The two time boxes have nullptr as their text
  // because it depends on the clock, and the labels have 0 for width and height.
  ExpectDesignedLayout(form, {{"OpenPortBtn", "打开串口", {144, 24, 75, 25}},
                              {"beepBtn", "Beep", {280, 24, 75, 25}},
                              {"ClosePortBtn", "关闭串口", {424, 24, 75, 25}},
                              {"lblBuildingCode", "楼号:", {104, 152, 0, 0}},
                              {"RoomBuildingCodeTxt", "00", {160, 152, 71, 21}},
                              {"lblFloorCode", "楼层:", {248, 152, 0, 0}},
                              {"RoomFloorCodeTxt", "01", {280, 152, 71, 21}},
                              {"lblRoomNo", "房号:", {392, 152, 0, 0}},
                              {"RoomNoTxt", "01", {424, 152, 71, 21}},
                              {"lblCheckIn", "起始时间：", {96, 200, 0, 0}},
                              {"CheckInDateTimeTxt", nullptr, {160, 200, 121, 21}},
                              {"lblTo", "到", {304, 200, 0, 0}},
                              {"CheckOutDateTimeTxt", nullptr, {336, 200, 121, 21}},
                              {"WriteCardBtn", "写卡", {424, 248, 75, 25}},
                              {"IsCopyCheckBox", "复制", {320, 256, 57, 17}},
                              {"lblCardNo", "卡号", {104, 312, 0, 0}},
                              {"CardNoTxt", "", {160, 304, 121, 21}},
                              {"ReadCardBtn", "读卡", {320, 304, 75, 25}},
                              {"EraseCardBtn", "销卡", {424, 304, 75, 25}}});
  // No button is pressed by Enter.
  for (const QPushButton* button : form.findChildren<QPushButton*>())
    EXPECT_FALSE(button->autoDefault() || button->isDefault())
        << button->objectName().toStdString();
}

TEST_F(DoorlockTestFormTest, TimesAreFilledWhenTheDialogIsCreated) {
  RunFolder run;
  // The clock is read on both sides of the constructor, since the exact moment the dialog used is
  // unknown. Check-in must lie between the two readings less 60 minutes. A dialog created at 10:00
  // shows 09:00 as check-in and, 49 hours later, 10:00 two days on as check-out.
  const DateTime before = Now();
  TDoorlockTestForm form;
  const DateTime after = Now();

  const QRegularExpression pattern(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)"));
  EXPECT_TRUE(pattern.match(form.CheckInDateTimeTxt->text()).hasMatch());
  EXPECT_TRUE(pattern.match(form.CheckOutDateTimeTxt->text()).hasMatch());
  const DateTime checkIn = Parsed(form.CheckInDateTimeTxt);
  const DateTime checkOut = Parsed(form.CheckOutDateTimeTxt);
  EXPECT_LE(IncMinute(before, -60), checkIn);
  EXPECT_LE(checkIn, IncMinute(after, -60));
  EXPECT_EQ(checkOut, IncMinute(checkIn, 49 * 60));  // one time read for both
  EXPECT_TRUE(device_.calls.empty());                // opening drives nothing
}

TEST_F(DoorlockTestFormTest, EveryButtonDrivesItsOperationUnderTheDeviceLock) {
  RunFolder run;
  TDoorlockTestForm form;
  // WriteCard needs no typing here: the prefilled check-out lies two days ahead, so the stay is
  // accepted.
  const struct {
    QPushButton* button;
    const char* operation;
  } cases[] = {{form.OpenPortBtn, "OpenPort"},   {form.beepBtn, "Beep"},
               {form.ClosePortBtn, "ClosePort"}, {form.WriteCardBtn, "WriteCard"},
               {form.ReadCardBtn, "ReadCard"},   {form.EraseCardBtn, "EraseCard"}};
  for (const auto& c : cases) {
    // Emptied before each click, so the comparison proves one call and no other.
    device_.calls.clear();
    c.button->click();
    EXPECT_EQ(device_.calls, std::vector<std::string>{c.operation});
  }
  EXPECT_TRUE(device_.lockAlwaysHeld);
  EXPECT_TRUE(driver_.Boxes().empty());  // results are not reported
}

TEST_F(DoorlockTestFormTest, ReadShowsTheCardNumberAndZeroAfterAFailedRead) {
  RunFolder run;
  TDoorlockTestForm form;
  device_.readNo = 1048573;
  form.ReadCardBtn->click();
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("1048573"));
  // From here the read fails. The number of the first card must not stay in the box, where it
  // would pass for the result of the second read.
  device_.readNo.reset();
  form.ReadCardBtn->click();
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("0"));
}

TEST_F(DoorlockTestFormTest, WriteUsesTheTypedRoomAndTimesUnshifted) {
  // Requests move their times by these delays; the test dialog does not.
  RunFolder run("[DoorlockOption]\r\nDelayMinutes=30\r\nDelayMinutes2=45\r\n");
  TDoorlockTestForm form;
  EXPECT_FALSE(form.IsCopyCheckBox->isChecked());
  form.RoomFloorCodeTxt->setText(QStringLiteral("12"));
  form.CheckInDateTimeTxt->setText(QStringLiteral("2099-03-05 14:07:09"));
  // Month and day without padding and a time without seconds are accepted; the seconds count as 0.
  form.CheckOutDateTimeTxt->setText(QStringLiteral("2099-3-7 12:00"));
  form.IsCopyCheckBox->setChecked(true);
  form.WriteCardBtn->click();

  ASSERT_EQ(device_.writes.size(), 1u);
  const RecordingDoorlock::Write& w = device_.writes[0];
  EXPECT_EQ(w.RegisterId, "");
  // Building and room keep the texts the dialog opens with; only the floor was typed.
  EXPECT_EQ(w.BuildingCode, "00");
  EXPECT_EQ(w.FloorCode, "12");
  EXPECT_EQ(w.RoomCode, "01");
  EXPECT_EQ(w.GuestName, "Test");
  const DateTime checkIn = *MakeDateTime(2099, 3, 5, 14, 7, 9);
  const DateTime checkOut = *MakeDateTime(2099, 3, 7, 12, 0, 0);
  // Date and time parameters both carry the whole moment, not one half each.
  EXPECT_EQ(w.StartDate, checkIn);
  EXPECT_EQ(w.StartTime, checkIn);
  EXPECT_EQ(w.EndDate, checkOut);
  EXPECT_EQ(w.EndTime, checkOut);
  EXPECT_TRUE(w.IsCopy);
  EXPECT_TRUE(device_.lockAlwaysHeld);
  EXPECT_TRUE(form.CardNoTxt->text().isEmpty());  // the written number is not shown
  EXPECT_TRUE(driver_.Boxes().empty());
}

// A card that could never open (its end past, or not after its start) is not cut; the
// log says why.
TEST_F(DoorlockTestFormTest, ACardThatNeverOpensIsNotWrittenAndTheLogSaysWhy) {
  RunFolder run;
  TDoorlockTestForm form;
  // In turn: a stay wholly in the past, an end equal to its start, and an end one day before its
  // start. The year 2099 keeps the last two from being refused as past.
  const struct {
    const char* checkIn;
    const char* checkOut;
  } cases[] = {{"2009-03-05 14:07:09", "2009-03-07 12:00"},
               {"2099-03-07 12:00", "2099-03-07 12:00"},
               {"2099-03-08 12:00", "2099-03-07 12:00"}};
  for (const auto& c : cases) {
    form.CheckInDateTimeTxt->setText(QString::fromUtf8(c.checkIn));
    form.CheckOutDateTimeTxt->setText(QString::fromUtf8(c.checkOut));
    form.WriteCardBtn->click();
    EXPECT_TRUE(device_.writes.empty()) << c.checkIn << " " << c.checkOut;
    EXPECT_TRUE(run.LogText().find("不发卡, 卡永远打不开") != std::string::npos) << run.LogText();
  }
}

TEST_F(DoorlockTestFormTest, UnreadableTimeIsAnErrorBeforeAnyDeviceStep) {
  RunFolder run;
  TDoorlockTestForm form;
  // One text is no time at all; the other has the right form but names a day that does not exist.
  const struct {
    QLineEdit* box;
    const char* text;
  } cases[] = {{form.CheckInDateTimeTxt, "tomorrow"},
               {form.CheckOutDateTimeTxt, "2009-02-30 10:00"}};
  for (const auto& c : cases) {
    // A fresh dialog for each case, so that the other box still holds its valid prefilled time.
    // The outer form only serves to tell which box is meant.
    TDoorlockTestForm fresh;
    QLineEdit* box =
        c.box == form.CheckInDateTimeTxt ? fresh.CheckInDateTimeTxt : fresh.CheckOutDateTimeTxt;
    box->setText(QString::fromUtf8(c.text));
    // Its own driver, so that Boxes() holds the message of this case alone.
    ModalDriver driver;
    fresh.WriteCardBtn->click();
    ASSERT_EQ(driver.Boxes().size(), 1u) << c.text;
    EXPECT_EQ(driver.Boxes()[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(driver.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(driver.Boxes()[0].text.contains(QString::fromUtf8(c.text)));
  }
  EXPECT_TRUE(device_.calls.empty());
}

TEST_F(DoorlockTestFormTest, DeviceErrorIsShownTheLockReleasedAndTheDialogGoesOn) {
  RunFolder run;
  TDoorlockTestForm form;
  // A number to lose: an error must leave it standing, while a read that merely fails replaces it
  // with 0.
  form.CardNoTxt->setText(QStringLiteral("9"));
  device_.readError = "card data is no number";
  form.ReadCardBtn->click();
  EXPECT_EQ(Texts(driver_.Boxes()), std::vector<QString>{QStringLiteral("card data is no number")});
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("9"));
  // The read left by an exception, and the lock must be free again all the same.
  EXPECT_FALSE(DeviceLockHeldElsewhere());

  device_.calls.clear();
  form.EraseCardBtn->click();
  EXPECT_EQ(device_.calls, std::vector<std::string>{"EraseCard"});
  EXPECT_TRUE(device_.lockAlwaysHeld);
}

}  // namespace
