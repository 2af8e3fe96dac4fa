/*
 * Builds the password prompt and turns its modal result into a yes or no. btnOKClick hands the
 * typed text to SysOption and accepts on a match, so CheckAdminPassword returns true along that
 * path alone; Cancel, Escape and the close box reject and give false.
 */
#include "ui/CheckPasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "config/SysOptionUnit.h"
#include "ui/DialogSupportUnit.h"

TCheckPasswordForm::TCheckPasswordForm(QWidget* owner)
    : TFixedDialog(owner, QStringLiteral("CheckPasswordForm"), QStringLiteral("请输入管理员密码"),
                   DefaultDialogFont(), {300, 100}) {
  imgKey = PlacePicture(this, "imgKey", QStringLiteral("CheckPassword.png"), {16, 16, 32, 32});
  lblPswd = PlaceLabel(this, "lblPswd", QStringLiteral("密码："), {64, 22, 48, 21});
  edtPswd = PlaceEdit(this, "edtPswd", QString(), {112, 22}, 172);
  MakePasswordBox(edtPswd);
  lblPswd->setBuddy(edtPswd);

  btnOK = PlaceButton(this, "btnOK", QStringLiteral("确定"), {128, 62}, true);
  btnCancel = PlaceButton(this, "btnCancel", QStringLiteral("取消"), {209, 62});

  SetTabOrder({edtPswd, btnOK, btnCancel});
  edtPswd->setFocus();

  // An exception thrown during the check ends up in the error box through RunHandler, and the
  // dialog stays open.
  ConnectClick(btnOK, this, &TCheckPasswordForm::btnOKClick);
  // Escape and the close box also end the dialog with the result Cancel.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TCheckPasswordForm::btnOKClick() {
  // Only the ends are trimmed: " 12 34 " is checked as "12 34".
  const QString password = TrimBlanksAndControls(edtPswd->text());
  if (SysOption->IsPassword(password.toStdString())) {
    accept();
    return;
  }
  ShowErrorBox(this, QStringLiteral("密码错误 ！"));
  edtPswd->setFocus();
}

bool CheckAdminPassword(QWidget* owner) {
  TCheckPasswordForm form(owner);
  return form.exec() == QDialog::Accepted;
}
