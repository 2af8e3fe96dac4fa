#pragma once

#include "ui/DialogSupportUnit.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The dialog that asks for the administrator password. It closes with the result OK
// only when the password is right; a wrong one is reported and the dialog stays open
// with the typed text, as often as the user tries.
class TCheckPasswordForm : public TFixedDialog {
  Q_OBJECT

 public:
  explicit TCheckPasswordForm(QWidget* owner = nullptr);

  QLabel* imgKey;
  QLabel* lblPswd;
  QLineEdit* edtPswd;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  void btnOKClick();
};

// Asks for the administrator password in a modal TCheckPasswordForm owned by `owner`
// (the main window); true exactly when the dialog closed with the result OK.
bool CheckAdminPassword(QWidget* owner);
