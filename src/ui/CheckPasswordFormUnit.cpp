#include "ui/CheckPasswordFormUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/DialogSupportUnit.h"
#include "config/SysOptionUnit.h"

TCheckPasswordForm::TCheckPasswordForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("CheckPasswordForm"));
  setWindowTitle(QStringLiteral("请输入管理员密码"));
  setFont(DefaultDialogFont());
  setFixedSize(300, 100);

  imgKey = new QLabel(this);
  imgKey->setObjectName(QStringLiteral("imgKey"));
  imgKey->setGeometry(16, 16, 32, 32);
  imgKey->setPixmap(UiPicture(QStringLiteral("CheckPassword.png")));

  lblPswd = new QLabel(QStringLiteral("密码："), this);
  lblPswd->setObjectName(QStringLiteral("lblPswd"));
  lblPswd->setGeometry(64, 22, 48, 21);

  edtPswd = new QLineEdit(this);
  edtPswd->setObjectName(QStringLiteral("edtPswd"));
  edtPswd->setGeometry(112, 22, 172, 21);
  MakePasswordBox(edtPswd);
  lblPswd->setBuddy(edtPswd);

  btnOK = new QPushButton(QStringLiteral("确定"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(128, 62, 75, 25);
  btnOK->setDefault(true);

  btnCancel = new QPushButton(QStringLiteral("取消"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(209, 62, 75, 25);
  btnCancel->setAutoDefault(false);

  setTabOrder(edtPswd, btnOK);
  setTabOrder(btnOK, btnCancel);
  edtPswd->setFocus();

  ConnectClick(btnOK, this, &TCheckPasswordForm::btnOKClick);
  // Escape and the close box also end the dialog with the result Cancel.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TCheckPasswordForm::btnOKClick() {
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
