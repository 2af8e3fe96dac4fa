#pragma once

#include "ui/DialogSupportUnit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The layout of the door-lock test dialog, which the hand-tag test dialog shares: the
// port row, the room boxes (楼号, 楼层, 房号), the stay (起始时间 ... 到 ...), the copy box
// with the write button, and the number box with the read and erase buttons. The stay
// is filled when the dialog is created: from an hour ago to two days ahead. The write,
// read and erase buttons run the dialog's WriteCardBtnClick, ReadCardBtnClick and
// EraseCardBtnClick.
class TCardTestForm : public TDeviceTestForm {
  Q_OBJECT

 public:
  QLabel* lblBuildingCode;
  QLineEdit* RoomBuildingCodeTxt;
  QLabel* lblFloorCode;
  QLineEdit* RoomFloorCodeTxt;
  QLabel* lblRoomNo;
  QLineEdit* RoomNoTxt;
  QLabel* lblCheckIn;
  QLineEdit* CheckInDateTimeTxt;
  QLabel* lblTo;
  QLineEdit* CheckOutDateTimeTxt;
  QCheckBox* IsCopyCheckBox;
  QPushButton* WriteCardBtn;
  QPushButton* ReadCardBtn;
  QPushButton* EraseCardBtn;

 protected:
  // The number box's label and box get the names `numberLabelName` and
  // `numberBoxName` (lblCardNo and CardNoTxt, lblHandNo and HandNoTxt).
  TCardTestForm(QWidget* owner, const QString& objectName, const char* numberLabelName,
                const char* numberBoxName);

  QLabel* lblNumber;
  QLineEdit* NumberTxt;

  virtual void WriteCardBtnClick() = 0;
  virtual void ReadCardBtnClick() = 0;
  virtual void EraseCardBtnClick() = 0;

 private:
  void FormCreate();
};

// Drives the door-lock device Doorlock by hand: open and close the encoder's port,
// sound it, write a guest card for the typed room and stay, read a card's number and
// erase a card. Every device call holds DeviceLock; results are not reported (the
// device logs them), except a read's card number.
class TDoorlockTestForm : public TCardTestForm {
  Q_OBJECT

 public:
  explicit TDoorlockTestForm(QWidget* owner = nullptr);

  QLabel* const lblCardNo = lblNumber;
  QLineEdit* const CardNoTxt = NumberTxt;

 protected:
  void WriteCardBtnClick() override;
  void ReadCardBtnClick() override;
  void EraseCardBtnClick() override;
};

// Shows the test dialog modally, without an owner.
void ShowDoorlockTestForm();
