#include "ui/ChangePasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/DialogSupportUnit.h"
#include "config/SysOptionUnit.h"

TChangePasswordForm::TChangePasswordForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("ChangePasswordForm"));
  setWindowTitle(QStringLiteral("更改管理员密码"));
  setFont(DefaultDialogFont());
  setFixedSize(330, 132);

  imgLock = new QLabel(this);
  imgLock->setObjectName(QStringLiteral("imgLock"));
  imgLock->setGeometry(16, 16, 48, 48);
  imgLock->setPixmap(UiPicture(QStringLiteral("ChangePassword.png")));

  lblPswd = new QLabel(QStringLiteral("新密码："), this);
  lblPswd->setObjectName(QStringLiteral("lblPswd"));
  lblPswd->setGeometry(80, 18, 80, 21);

  edtPswd = new QLineEdit(this);
  edtPswd->setObjectName(QStringLiteral("edtPswd"));
  edtPswd->setGeometry(160, 18, 154, 21);
  MakePasswordBox(edtPswd);
  lblPswd->setBuddy(edtPswd);

  lblConfirmPswd = new QLabel(QStringLiteral("新密码确认："), this);
  lblConfirmPswd->setObjectName(QStringLiteral("lblConfirmPswd"));
  lblConfirmPswd->setGeometry(80, 52, 80, 21);

  edtConfirmPswd = new QLineEdit(this);
  edtConfirmPswd->setObjectName(QStringLiteral("edtConfirmPswd"));
  edtConfirmPswd->setGeometry(160, 52, 154, 21);
  MakePasswordBox(edtConfirmPswd);
  lblConfirmPswd->setBuddy(edtConfirmPswd);

  btnOK = new QPushButton(QStringLiteral("确定"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(158, 94, 75, 25);
  btnOK->setDefault(true);

  btnCancel = new QPushButton(QStringLiteral("取消"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(239, 94, 75, 25);
  btnCancel->setAutoDefault(false);

  setTabOrder(edtPswd, edtConfirmPswd);
  setTabOrder(edtConfirmPswd, btnOK);
  setTabOrder(btnOK, btnCancel);
  edtPswd->setFocus();

  ConnectClick(btnOK, this, &TChangePasswordForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePasswordForm::btnOKClick() {
  const QString password = TrimBlanksAndControls(edtPswd->text());
  const QString confirmation = TrimBlanksAndControls(edtConfirmPswd->text());
  if (password != confirmation) {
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
  form.exec();
}
