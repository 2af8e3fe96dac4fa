#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Drives the door-lock device Doorlock by hand: open and close the encoder's port,
// sound it, write a guest card for the typed room and stay, read a card's number and
// erase a card. Every device call holds DeviceLock; results are not reported (the
// device logs them), except a read's card number.
class TDoorlockTestForm : public QDialog {
  Q_OBJECT

 public:
  // Fills the check-in box with the time an hour ago and the check-out box with the
  // time two days ahead.
  explicit TDoorlockTestForm(QWidget* owner = nullptr);

  QPushButton* OpenPortBtn;
  QPushButton* beepBtn;
  QPushButton* ClosePortBtn;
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
  QLabel* lblCardNo;
  QLineEdit* CardNoTxt;
  QPushButton* ReadCardBtn;
  QPushButton* EraseCardBtn;

 private:
  void FormCreate();
  void OpenPortBtnClick();
  void beepBtnClick();
  void ClosePortBtnClick();
  void WriteCardBtnClick();
  void ReadCardBtnClick();
  void EraseCardBtnClick();
};

// Shows the test dialog modally, without an owner.
void ShowDoorlockTestForm();
