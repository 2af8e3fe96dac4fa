#pragma once

#include "ui/DoorlockTestFormUnit.h"

class QLabel;
class QLineEdit;

// Drives the hand-tag device Hand by hand: open and close its port, sound it, issue,
// read and erase a tag. It has the door-lock test dialog's layout, the hand number in
// the place of the card number; the room, stay and copy boxes are display only: no
// button reads them. Every device call holds DeviceLock; results are not reported,
// except a read's hand number.
class THandTestForm : public TCardTestForm {
  Q_OBJECT

 public:
  explicit THandTestForm(QWidget* owner = nullptr);

  QLabel* const lblHandNo = lblNumber;
  QLineEdit* const HandNoTxt = NumberTxt;

 protected:
  void WriteCardBtnClick() override;
  void ReadCardBtnClick() override;
  void EraseCardBtnClick() override;
};

// Shows the hand-tag test dialog modally, without an owner (the main window's Test
// command, when the kind is 4 and Hand is set).
void ShowHandTestForm();
