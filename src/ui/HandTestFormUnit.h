#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Drives the hand-tag device Hand by hand: open and close its port, sound it, issue,
// read and erase a tag. The room, stay and copy boxes keep the door-lock test
// dialog's layout but are display only: no button reads them. Every device call holds
// DeviceLock; results are not reported, except a read's hand number.
class THandTestForm : public QDialog {
  Q_OBJECT

 public:
  // Fills the check-in box with the time an hour ago and the check-out box with the
  // time two days ahead.
  explicit THandTestForm(QWidget* owner = nullptr);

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
  QLabel* lblHandNo;
  QLineEdit* HandNoTxt;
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

// Shows the hand-tag test dialog modally, without an owner (the main window's Test
// command, when the kind is 4 and Hand is set).
void ShowHandTestForm();
