/*
 * Asks for a new administrator password twice and stores it through SysOption. The constructor
 * lays out the dialog and connects the buttons; OK leads to btnOKClick, which closes the dialog
 * only after the password has been saved, while Cancel closes it without touching the setting.
 */
#include "ui/ChangePasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "config/SysOptionUnit.h"
#include "ui/DialogSupportUnit.h"

TChangePasswordForm::TChangePasswordForm(QWidget* owner)
    : TFixedDialog(owner, QStringLiteral("ChangePasswordForm"), QStringLiteral("更改管理员密码"),
                   DefaultDialogFont(), {330, 132}) {
  imgLock = PlacePicture(this, "imgLock", QStringLiteral("ChangePassword.png"), {16, 16, 48, 48});

  lblPswd = PlaceLabel(this, "lblPswd", QStringLiteral("新密码："), {80, 18, 80, 21});
  edtPswd = PlaceEdit(this, "edtPswd", QString(), {160, 18}, 154);
  MakePasswordBox(edtPswd);
  lblPswd->setBuddy(edtPswd);

  lblConfirmPswd =
      PlaceLabel(this, "lblConfirmPswd", QStringLiteral("新密码确认："), {80, 52, 80, 21});
  edtConfirmPswd = PlaceEdit(this, "edtConfirmPswd", QString(), {160, 52}, 154);
  MakePasswordBox(edtConfirmPswd);
  lblConfirmPswd->setBuddy(edtConfirmPswd);

  btnOK = PlaceButton(this, "btnOK", QStringLiteral("确定"), {158, 94}, true);
  btnCancel = PlaceButton(this, "btnCancel", QStringLiteral("取消"), {239, 94});

  SetTabOrder({edtPswd, edtConfirmPswd, btnOK, btnCancel});
  // The first box gets the focus, so typing can start at once.
  edtPswd->setFocus();

  ConnectClick(btnOK, this, &TChangePasswordForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePasswordForm::btnOKClick() {
  // Both entries are trimmed before they are compared, and the trimmed text is what gets saved:
  // "abc " and "abc" agree and store "abc".
  const QString password = TrimBlanksAndControls(edtPswd->text());
  const QString confirmation = TrimBlanksAndControls(edtConfirmPswd->text());
  if (password != confirmation) {
    // Returns without accept(), so the dialog stays open for another try.
    ShowErrorBox(this, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
    return;
  }
  // Saves at once. A failed save throws: the error box shows it, the dialog stays
  // open and no success is reported (the new password is in effect in memory).
  SysOption->SetPassword(password.toStdString());
  ShowInformationBox(this, QStringLiteral("管理员密码更改成功！"));
  accept();
}

void ChangeAdminPassword(QWidget* owner) {
  TChangePasswordForm form(owner);
  // The outcome of exec is dropped: callers cannot tell a change from a cancel.
  form.exec();
}
