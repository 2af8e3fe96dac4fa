#include "ui/MemberTestFormUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <iterator>
#include <mutex>
#include <string>

#include "ui/DialogSupportUnit.h"
#include "device/DeviceLock.h"
#include "kinds/BaseMemberUnit.h"

namespace {

const QString kHotelMemberCard = QStringLiteral("酒店会员卡");
const QString kAllianceCard = QStringLiteral("岚序联盟卡");

// What the print button prints, always for the same card.
const std::string kTestPrintCardNo = "88888888";
const std::string kTestPrintText = "\r\n当前消费:100\r\n卡内余额:300";

}  // namespace

TMemberTestForm::TMemberTestForm(QWidget* owner) : QDialog(owner) {
  SetUpTestForm(this, QStringLiteral("MemberTestForm"), 441, 311);

  auto edit = [this](const char* name, int left, int top) {
    return PlaceEdit(this, name, QString(), left, top, 169);
  };

  OpenPortBtn = PlaceTestButton(this, "OpenPortBtn", QStringLiteral("打开串口"), 24, 16);
  beepBtn = PlaceTestButton(this, "beepBtn", QStringLiteral("Beep"), 160, 16);
  ClosePortBtn = PlaceTestButton(this, "ClosePortBtn", QStringLiteral("关闭串口"), 296, 16);

  lblChannel = PlaceLabel(this, "lblChannel", QStringLiteral("类型"), 94, 83);
  lblChannel->resize(32, 13);
  ChannelCmb = new QComboBox(this);
  ChannelCmb->setObjectName(QStringLiteral("ChannelCmb"));
  ChannelCmb->setEditable(true);
  // Typed texts choose a channel but do not join the list.
  ChannelCmb->setInsertPolicy(QComboBox::NoInsert);
  ChannelCmb->addItems({kHotelMemberCard, kAllianceCard});
  ChannelCmb->setCurrentIndex(0);
  ChannelCmb->setGeometry(150, 77, 169, 21);

  lblCardNo = PlaceLabel(this, "lblCardNo", QStringLiteral("卡号"), 94, 133);
  CardNoEdit = edit("CardNoEdit", 150, 125);
  lblPassword = PlaceLabel(this, "lblPassword", QStringLiteral("密码:"), 94, 173);
  PasswordEdit = edit("PasswordEdit", 150, 165);
  MakePasswordBox(PasswordEdit);

  ReadCardBtn = PlaceTestButton(this, "ReadCardBtn", QStringLiteral("读卡"), 78, 221);
  WriteCardBtn = PlaceTestButton(this, "WriteCardBtn", QStringLiteral("写卡"), 182, 221);
  PrintCardBtn = PlaceTestButton(this, "PrintCardBtn", QStringLiteral("打印卡"), 280, 221);

  lblChannel->setBuddy(ChannelCmb);
  lblCardNo->setBuddy(CardNoEdit);
  lblPassword->setBuddy(PasswordEdit);

  // Tab order: top to bottom, left to right.
  QWidget* const order[] = {OpenPortBtn,  beepBtn,     ClosePortBtn, ChannelCmb,  CardNoEdit,
                            PasswordEdit, ReadCardBtn, WriteCardBtn, PrintCardBtn};
  for (std::size_t i = 1; i < std::size(order); ++i)
    setTabOrder(order[i - 1], order[i]);

  ConnectClick(OpenPortBtn, this, &TMemberTestForm::OpenPortBtnClick);
  ConnectClick(beepBtn, this, &TMemberTestForm::beepBtnClick);
  ConnectClick(ClosePortBtn, this, &TMemberTestForm::ClosePortBtnClick);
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

void TMemberTestForm::OpenPortBtnClick() {
  std::lock_guard lock(DeviceLock);
  if (Member != nullptr)
    Member->OpenPort();
}

void TMemberTestForm::beepBtnClick() {
  std::lock_guard lock(DeviceLock);
  if (Member != nullptr)
    Member->Beep();
}

void TMemberTestForm::ClosePortBtnClick() {
  std::lock_guard lock(DeviceLock);
  if (Member != nullptr)
    Member->ClosePort();
}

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
