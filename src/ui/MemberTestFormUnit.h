#pragma once

#include "ui/DialogSupportUnit.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Drives the member-card device Member by hand: open and close its port, sound it,
// read a card (its number and password are shown), write the typed card number and
// print a fixed test text. The card kind comes from the combo box: exactly
// "酒店会员卡" is the hotel's own card, any other text the alliance card. Every device
// call holds DeviceLock; results are not reported.
class TMemberTestForm : public TDeviceTestForm {
  Q_OBJECT

 public:
  explicit TMemberTestForm(QWidget* owner = nullptr);

  QLabel* lblChannel;
  QComboBox* ChannelCmb;
  QLabel* lblCardNo;
  QLineEdit* CardNoEdit;
  QLabel* lblPassword;
  QLineEdit* PasswordEdit;
  QPushButton* ReadCardBtn;
  QPushButton* WriteCardBtn;
  QPushButton* PrintCardBtn;

 private:
  // The Channel of the card kind in the combo box.
  int Channel() const;

  void ReadCardBtnClick();
  void WriteCardBtnClick();
  void PrintCardBtnClick();
};

// Shows the member-card test dialog modally, without an owner (the main window's Test
// command, when the kind is 3 and Member is set).
void ShowMemberTestForm();
