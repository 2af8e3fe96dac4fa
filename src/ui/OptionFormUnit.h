#pragma once

#include "ui/DialogSupportUnit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The door-lock encoder's options dialog: serial port, hotel identity and the
// dead-lock permission of the process-wide Option. OK saves them to Option.ini at
// once (they take full effect at the next start); Cancel changes nothing.
class TOptionForm : public TFixedDialog {
  Q_OBJECT

 public:
  // Shows the values of Option, which must be set.
  explicit TOptionForm(QWidget* owner = nullptr);

  QLabel* lblPortName;
  QComboBox* PortNameCmb;
  QLabel* lblHotelID;
  QLineEdit* HotelIDEdit;
  QCheckBox* LLockCheckBox;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 private:
  void FormCreate();
  void OKBtnClick();
};

// Shows the options dialog modally, without an owner.
void ShowOptionForm();
