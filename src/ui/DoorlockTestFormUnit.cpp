#include "ui/DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "encoder/BaseDoorlockUnit.h"
#include "encoder/Encoder.h"
#include "platform/DateTime.h"

namespace {

// The date-time typed into `box`; a text that is no date-time is an error.
DateTime TypedDateTime(const QLineEdit* box) {
  const std::string text = box->text().toStdString();
  const std::optional<DateTime> value = ParseDateTimeText(text);
  if (!value)
    throw std::runtime_error("'" + text + "' 不是有效的日期时间");
  return *value;
}

}  // namespace

// The subclass chooses only the object names of the number label and box; their caption and place
// are the same for all.
TCardTestForm::TCardTestForm(QWidget* owner, const QString& objectName, const char* numberLabelName,
                             const char* numberBoxName)
    : TDeviceTestForm(owner, objectName, {599, 394},
                      {.Top = 24, .OpenPortLeft = 144, .BeepLeft = 280, .ClosePortLeft = 424}) {
  lblBuildingCode = PlaceLabel(this, "lblBuildingCode", QStringLiteral("楼号:"), {104, 152});
  RoomBuildingCodeTxt =
      PlaceEdit(this, "RoomBuildingCodeTxt", QStringLiteral("00"), {160, 152}, 71);
  lblFloorCode = PlaceLabel(this, "lblFloorCode", QStringLiteral("楼层:"), {248, 152});
  RoomFloorCodeTxt = PlaceEdit(this, "RoomFloorCodeTxt", QStringLiteral("01"), {280, 152}, 71);
  lblRoomNo = PlaceLabel(this, "lblRoomNo", QStringLiteral("房号:"), {392, 152});
  RoomNoTxt = PlaceEdit(this, "RoomNoTxt", QStringLiteral("01"), {424, 152}, 71);

  lblCheckIn = PlaceLabel(this, "lblCheckIn", QStringLiteral("起始时间："), {96, 200});
  CheckInDateTimeTxt = PlaceEdit(this, "CheckInDateTimeTxt", QString(), {160, 200}, 121);
  lblTo = PlaceLabel(this, "lblTo", QStringLiteral("到"), {304, 200});
  CheckOutDateTimeTxt = PlaceEdit(this, "CheckOutDateTimeTxt", QString(), {336, 200}, 121);

  IsCopyCheckBox =
      PlaceCheckBox(this, "IsCopyCheckBox", QStringLiteral("复制"), {320, 256, 57, 17});
  WriteCardBtn = PlaceButton(this, "WriteCardBtn", QStringLiteral("写卡"), {424, 248});

  lblNumber = PlaceLabel(this, numberLabelName, QStringLiteral("卡号"), {104, 312});
  NumberTxt = PlaceEdit(this, numberBoxName, QString(), {160, 304}, 121);
  ReadCardBtn = PlaceButton(this, "ReadCardBtn", QStringLiteral("读卡"), {320, 304});
  EraseCardBtn = PlaceButton(this, "EraseCardBtn", QStringLiteral("销卡"), {424, 304});

  lblBuildingCode->setBuddy(RoomBuildingCodeTxt);
  lblFloorCode->setBuddy(RoomFloorCodeTxt);
  lblRoomNo->setBuddy(RoomNoTxt);
  lblCheckIn->setBuddy(CheckInDateTimeTxt);
  lblNumber->setBuddy(NumberTxt);

  // Top to bottom, left to right.
  SetTabOrder({OpenPortBtn, beepBtn, ClosePortBtn, RoomBuildingCodeTxt, RoomFloorCodeTxt, RoomNoTxt,
               CheckInDateTimeTxt, CheckOutDateTimeTxt, IsCopyCheckBox, WriteCardBtn, NumberTxt,
               ReadCardBtn, EraseCardBtn});

  // These handlers are pure virtual here. The call through the member pointer is dispatched at the
  // click, when the derived object is complete, so it reaches the subclass's override.
  ConnectClick(WriteCardBtn, this, &TCardTestForm::WriteCardBtnClick);
  ConnectClick(ReadCardBtn, this, &TCardTestForm::ReadCardBtnClick);
  ConnectClick(EraseCardBtn, this, &TCardTestForm::EraseCardBtnClick);

  // Must follow the placing of the controls, since it writes into the two time boxes.
  FormCreate();
}

void TCardTestForm::FormCreate() {
  // One clock reading serves both ends, so the stay spans exactly 49 hours: at 10:00 on the 1st it
  // runs from 09:00 that day to 10:00 on the 3rd.
  const DateTime now = Now();
  CheckInDateTimeTxt->setText(QString::fromStdString(FormatDateTime(IncMinute(now, -60))));
  CheckOutDateTimeTxt->setText(QString::fromStdString(FormatDateTime(IncMinute(now, 2 * 24 * 60))));
}

TDoorlockTestForm::TDoorlockTestForm(QWidget* owner)
    : TCardTestForm(owner, QStringLiteral("DoorlockTestForm"), "lblCardNo", "CardNoTxt") {
  // The address of the pointer is passed, not its value, so each click uses whatever device
  // Doorlock holds by then.
  ConnectPortButtons(&Doorlock);
}

void TDoorlockTestForm::WriteCardBtnClick() {
  // Everything typed is read before the encoder is touched, so a bad date-time writes
  // nothing. The times go to the card as typed: no delay setting moves them.
  TCardIssue issue;
  issue.RegisterId = "";
  issue.BuildingCode = RoomBuildingCodeTxt->text().toStdString();
  issue.FloorCode = RoomFloorCodeTxt->text().toStdString();
  issue.RoomCode = RoomNoTxt->text().toStdString();
  issue.CheckInTime = TypedDateTime(CheckInDateTimeTxt);
  issue.CheckOutTime = TypedDateTime(CheckOutDateTimeTxt);
  issue.IsCopy = IsCopyCheckBox->isChecked();
  issue.GuestName = "Test";
  StayRuleOf(issue);

  // The card's number is not shown: the device's log line carries it.
  std::int64_t CardNo = 0;
  FirstEncoder().IssueCard(issue, CardNo);
}

void TDoorlockTestForm::ReadCardBtnClick() {
  // If ReadCard returns without setting a number, the box shows 0; if it throws, the box keeps its
  // earlier text.
  std::int64_t CardNo = 0;
  FirstEncoder().ReadCard(CardNo);
  CardNoTxt->setText(QString::number(CardNo));
}

void TDoorlockTestForm::EraseCardBtnClick() {
  // The number box plays no part in this: its text is neither read nor cleared.
  FirstEncoder().EraseCard();
}

void ShowDoorlockTestForm() {
  // The form is built anew for each call, so typed values are lost on closing and the stay is
  // computed afresh.
  TDoorlockTestForm form;
  form.exec();
}
