#include "ui/MemberTestFormUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <mutex>
#include <string>

#include "encoder/DeviceLock.h"
#include "kinds/BaseMemberUnit.h"
#include "ui/DialogSupportUnit.h"

namespace {

const QString kHotelMemberCard = QStringLiteral("酒店会员卡");
const QString kAllianceCard = QStringLiteral("岚序联盟卡");

// What the print button prints, always for the same card.
const std::string kTestPrintCardNo = "88888888";
const std::string kTestPrintText = "\r\n当前消费:100\r\n卡内余额:300";

}  // namespace

TMemberTestForm::TMemberTestForm(QWidget* owner)
    : TDeviceTestForm(owner, QStringLiteral("MemberTestForm"), {441, 311},
                      {.Top = 16, .OpenPortLeft = 24, .BeepLeft = 160, .ClosePortLeft = 296}) {
  lblChannel = PlaceLabel(this, "lblChannel", QStringLiteral("类型"), {94, 83, 32, 13});
  ChannelCmb = PlaceComboBox(this, "ChannelCmb", {kHotelMemberCard, kAllianceCard}, {150, 77}, 169);
  ChannelCmb->setCurrentIndex(0);

  lblCardNo = PlaceLabel(this, "lblCardNo", QStringLiteral("卡号"), {94, 133});
  CardNoEdit = PlaceEdit(this, "CardNoEdit", QString(), {150, 125}, 169);
  lblPassword = PlaceLabel(this, "lblPassword", QStringLiteral("密码:"), {94, 173});
  PasswordEdit = PlaceEdit(this, "PasswordEdit", QString(), {150, 165}, 169);
  MakePasswordBox(PasswordEdit);

  ReadCardBtn = PlaceButton(this, "ReadCardBtn", QStringLiteral("读卡"), {78, 221});
  WriteCardBtn = PlaceButton(this, "WriteCardBtn", QStringLiteral("写卡"), {182, 221});
  PrintCardBtn = PlaceButton(this, "PrintCardBtn", QStringLiteral("打印卡"), {280, 221});

  lblChannel->setBuddy(ChannelCmb);
  lblCardNo->setBuddy(CardNoEdit);
  lblPassword->setBuddy(PasswordEdit);

  // Top to bottom, left to right.
  SetTabOrder({OpenPortBtn, beepBtn, ClosePortBtn, ChannelCmb, CardNoEdit, PasswordEdit,
               ReadCardBtn, WriteCardBtn, PrintCardBtn});

  ConnectPortButtons(&Member);
  ConnectClick(ReadCardBtn, this, &TMemberTestForm::ReadCardBtnClick);
  ConnectClick(WriteCardBtn, this, &TMemberTestForm::WriteCardBtnClick);
  ConnectClick(PrintCardBtn, this, &TMemberTestForm::PrintCardBtnClick);
}

int TMemberTestForm::Channel() const {
  return ChannelCmb->currentText() == kHotelMemberCard ? kHotelMemberCardChannel
                                                       : kAllianceCardChannel;
}

// The dialog is opened only while Member is set; the checks below keep a button from
// reaching a device that has gone all the same.

void TMemberTestForm::ReadCardBtnClick() {
  // The number and password the device gives back are shown also after a failed read;
  // the expiry date, guest name and score are not shown.
  const int channel = Channel();
  std::string CardNo, Password, ExpireDate, GuestName, Score;
  {
    std::lock_guard lock(DeviceLock);
    if (Member != nullptr)
      Member->ReadMemberCard(false, CardNo, Password, ExpireDate, GuestName, Score, channel);
  }
  CardNoEdit->setText(QString::fromStdString(CardNo));
  PasswordEdit->setText(QString::fromStdString(Password));
}

void TMemberTestForm::WriteCardBtnClick() {
  const std::string CardNo = CardNoEdit->text().toStdString();
  const int channel = Channel();
  std::lock_guard lock(DeviceLock);
  if (Member != nullptr)
    Member->WriteMemberCard(CardNo, "", "", "", channel);
}

void TMemberTestForm::PrintCardBtnClick() {
  std::lock_guard lock(DeviceLock);
  if (Member != nullptr)
    Member->PrintMemberCard(kTestPrintCardNo, kTestPrintText);
}

void ShowMemberTestForm() {
  TMemberTestForm form;
  form.exec();
}
