#include "ui/OptionFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <mutex>

#include "ui/DialogSupportUnit.h"
#include "config/OptionUnit.h"
#include "device/DeviceLock.h"

TOptionForm::TOptionForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("OptionForm"));
  setWindowTitle(QStringLiteral("栖木V5.0门锁参数"));
  setFont(DefaultDialogFont());
  // The designed outer size is 388 x 265; this is its client area inside a standard
  // frame (8-pixel borders, 31-pixel caption). The window manager draws the frame.
  setFixedSize(372, 226);

  lblPortName = new QLabel(QStringLiteral("设置端口  "), this);
  lblPortName->setObjectName(QStringLiteral("lblPortName"));
  lblPortName->setGeometry(56, 36, 72, 21);

  PortNameCmb = new QComboBox(this);
  PortNameCmb->setObjectName(QStringLiteral("PortNameCmb"));
  PortNameCmb->setGeometry(136, 36, 161, 21);
  PortNameCmb->setEditable(true);
  // A typed name is taken as it stands and never joins the list.
  PortNameCmb->setInsertPolicy(QComboBox::NoInsert);
  PortNameCmb->addItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),
                         QStringLiteral("COM4"), QStringLiteral("COM5"), QStringLiteral("COM6"),
                         QStringLiteral("COM7")});
  lblPortName->setBuddy(PortNameCmb);

  lblHotelID = new QLabel(QStringLiteral("酒店标识"), this);
  lblHotelID->setObjectName(QStringLiteral("lblHotelID"));
  lblHotelID->setGeometry(56, 76, 72, 21);

  HotelIDEdit = new QLineEdit(this);
  HotelIDEdit->setObjectName(QStringLiteral("HotelIDEdit"));
  HotelIDEdit->setGeometry(136, 76, 161, 21);
  lblHotelID->setBuddy(HotelIDEdit);

  LLockCheckBox = new QCheckBox(QStringLiteral("允许开反锁"), this);
  LLockCheckBox->setObjectName(QStringLiteral("LLockCheckBox"));
  LLockCheckBox->setGeometry(136, 116, 161, 17);

  OKBtn = new QPushButton(QStringLiteral("修改"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setGeometry(104, 168, 75, 25);

  CancelBtn = new QPushButton(QStringLiteral("取消"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(208, 168, 75, 25);

  // Neither button is a default button: Enter in a box does not save.
  OKBtn->setAutoDefault(false);
  CancelBtn->setAutoDefault(false);

  setTabOrder(PortNameCmb, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  setTabOrder(CancelBtn, HotelIDEdit);
  setTabOrder(HotelIDEdit, LLockCheckBox);
  PortNameCmb->setFocus();

  ConnectClick(OKBtn, this, &TOptionForm::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  FormCreate();
}

void TOptionForm::FormCreate() {
  // A name outside the list (COM8, an empty name) selects nothing: the box is empty.
  const int index =
      PortNameCmb->findText(QString::fromStdString(Option->PortName), Qt::MatchFixedString);
  PortNameCmb->setCurrentIndex(index);
  if (index < 0)
    PortNameCmb->setEditText(QString());
  HotelIDEdit->setText(QString::fromStdString(Option->HotelID));
  LLockCheckBox->setChecked(Option->LLock);
}

void TOptionForm::OKBtnClick() {
  {
    // The driver reads these fields and saves the card counter under the same lock,
    // so no device operation sees half a change and two saves never interleave. An
    // error of Save leaves here with the lock released and the dialog open.
    std::lock_guard lock(DeviceLock);
    Option->PortName = PortNameCmb->currentText().toStdString();
    Option->HotelID = HotelIDEdit->text().toStdString();
    Option->LLock = LLockCheckBox->isChecked();
    Option->Save();
  }
  ShowInformationBox(this, QStringLiteral("参数已经发生变化,请重新启动程序"));
  accept();
}

void ShowOptionForm() {
  TOptionForm form;
  form.exec();
}
