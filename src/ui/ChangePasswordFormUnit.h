#pragma once

#include "ui/DialogSupportUnit.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The dialog that changes the administrator password: the new password twice. OK
// saves it at once when both agree; only then does the dialog close by itself.
class TChangePasswordForm : public TFixedDialog {
  Q_OBJECT

 public:
  explicit TChangePasswordForm(QWidget* owner = nullptr);

  QLabel* imgLock;
  QLabel* lblPswd;
  QLabel* lblConfirmPswd;
  QLineEdit* edtPswd;
  QLineEdit* edtConfirmPswd;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 private:
  void btnOKClick();
};

// Shows a modal TChangePasswordForm owned by `owner` (the main window). The caller has
// checked the administrator password first.
void ChangeAdminPassword(QWidget* owner);
