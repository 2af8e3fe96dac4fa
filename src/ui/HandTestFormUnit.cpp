#include "ui/HandTestFormUnit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <iterator>
#include <mutex>
#include <string>

#include "ui/DialogSupportUnit.h"
#include "device/DeviceLock.h"
#include "kinds/BaseHandUnit.h"
#include "platform/DateTime.h"

THandTestForm::THandTestForm(QWidget* owner) : QDialog(owner) {
  SetUpTestForm(this, QStringLiteral("HandTestForm"), 599, 394);

  // The positions and sizes of the door-lock test dialog, the hand number in the
  // place of the card number.
  OpenPortBtn = PlaceTestButton(this, "OpenPortBtn", QStringLiteral("打开串口"), 144, 24);
  beepBtn = PlaceTestButton(this, "beepBtn", QStringLiteral("Beep"), 280, 24);
  ClosePortBtn = PlaceTestButton(this, "ClosePortBtn", QStringLiteral("关闭串口"), 424, 24);

  lblBuildingCode = PlaceLabel(this, "lblBuildingCode", QStringLiteral("楼号:"), 104, 152);
  RoomBuildingCodeTxt = PlaceEdit(this, "RoomBuildingCodeTxt", QStringLiteral("00"), 160, 152, 71);
  lblFloorCode = PlaceLabel(this, "lblFloorCode", QStringLiteral("楼层:"), 248, 152);
  RoomFloorCodeTxt = PlaceEdit(this, "RoomFloorCodeTxt", QStringLiteral("01"), 280, 152, 71);
  lblRoomNo = PlaceLabel(this, "lblRoomNo", QStringLiteral("房号:"), 392, 152);
  RoomNoTxt = PlaceEdit(this, "RoomNoTxt", QStringLiteral("01"), 424, 152, 71);

  lblCheckIn = PlaceLabel(this, "lblCheckIn", QStringLiteral("起始时间："), 96, 200);
  CheckInDateTimeTxt = PlaceEdit(this, "CheckInDateTimeTxt", QString(), 160, 200, 121);
  lblTo = PlaceLabel(this, "lblTo", QStringLiteral("到"), 304, 200);
  CheckOutDateTimeTxt = PlaceEdit(this, "CheckOutDateTimeTxt", QString(), 336, 200, 121);

  IsCopyCheckBox = new QCheckBox(QStringLiteral("复制"), this);
  IsCopyCheckBox->setObjectName(QStringLiteral("IsCopyCheckBox"));
  IsCopyCheckBox->setGeometry(320, 256, 57, 17);
  WriteCardBtn = PlaceTestButton(this, "WriteCardBtn", QStringLiteral("写卡"), 424, 248);

  lblHandNo = PlaceLabel(this, "lblHandNo", QStringLiteral("卡号"), 104, 312);
  HandNoTxt = PlaceEdit(this, "HandNoTxt", QString(), 160, 304, 121);
  ReadCardBtn = PlaceTestButton(this, "ReadCardBtn", QStringLiteral("读卡"), 320, 304);
  EraseCardBtn = PlaceTestButton(this, "EraseCardBtn", QStringLiteral("销卡"), 424, 304);

  lblBuildingCode->setBuddy(RoomBuildingCodeTxt);
  lblFloorCode->setBuddy(RoomFloorCodeTxt);
  lblRoomNo->setBuddy(RoomNoTxt);
  lblCheckIn->setBuddy(CheckInDateTimeTxt);
  lblHandNo->setBuddy(HandNoTxt);

  // Tab order: top to bottom, left to right.
  QWidget* const order[] = {OpenPortBtn,      beepBtn,      ClosePortBtn,       RoomBuildingCodeTxt,
                            RoomFloorCodeTxt, RoomNoTxt,    CheckInDateTimeTxt, CheckOutDateTimeTxt,
                            IsCopyCheckBox,   WriteCardBtn, HandNoTxt,          ReadCardBtn,
                            EraseCardBtn};
  for (std::size_t i = 1; i < std::size(order); ++i)
    setTabOrder(order[i - 1], order[i]);

  ConnectClick(OpenPortBtn, this, &THandTestForm::OpenPortBtnClick);
  ConnectClick(beepBtn, this, &THandTestForm::beepBtnClick);
  ConnectClick(ClosePortBtn, this, &THandTestForm::ClosePortBtnClick);
  ConnectClick(WriteCardBtn, this, &THandTestForm::WriteCardBtnClick);
  ConnectClick(ReadCardBtn, this, &THandTestForm::ReadCardBtnClick);
  ConnectClick(EraseCardBtn, this, &THandTestForm::EraseCardBtnClick);

  FormCreate();
}

void THandTestForm::FormCreate() {
  const DateTime now = Now();
  CheckInDateTimeTxt->setText(QString::fromStdString(FormatDateTime(IncMinute(now, -60))));
  CheckOutDateTimeTxt->setText(QString::fromStdString(FormatDateTime(IncMinute(now, 2 * 24 * 60))));
}

// The dialog is opened only while Hand is set; the checks below keep a button from
// reaching a device that has gone all the same.

void THandTestForm::OpenPortBtnClick() {
  std::lock_guard lock(DeviceLock);
  if (Hand != nullptr)
    Hand->OpenPort();
}

void THandTestForm::beepBtnClick() {
  std::lock_guard lock(DeviceLock);
  if (Hand != nullptr)
    Hand->Beep();
}

void THandTestForm::ClosePortBtnClick() {
  std::lock_guard lock(DeviceLock);
  if (Hand != nullptr)
    Hand->ClosePort();
}

void THandTestForm::WriteCardBtnClick() {
  // The device chooses the number; it is not shown (the device logs what it does).
  std::string HandNo;
  std::lock_guard lock(DeviceLock);
  if (Hand != nullptr)
    Hand->IssueHand(HandNo);
}

void THandTestForm::ReadCardBtnClick() {
  // The number the device gives back is shown also after a failed read.
  std::string HandNo;
  {
    std::lock_guard lock(DeviceLock);
    if (Hand != nullptr)
      Hand->ReadHand(HandNo);
  }
  HandNoTxt->setText(QString::fromStdString(HandNo));
}

void THandTestForm::EraseCardBtnClick() {
  std::string HandNo;
  std::lock_guard lock(DeviceLock);
  if (Hand != nullptr)
    Hand->EraseHand(HandNo);
}

void ShowHandTestForm() {
  THandTestForm form;
  form.exec();
}
