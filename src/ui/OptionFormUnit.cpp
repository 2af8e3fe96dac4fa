#include "ui/OptionFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <mutex>

#include "config/OptionUnit.h"
#include "encoder/DeviceLock.h"
#include "ui/DialogSupportUnit.h"

// The designed outer size is 388 x 265; the dialog's inside is that less a standard
// frame (8-pixel borders, 31-pixel caption). The window manager draws the frame.
TOptionForm::TOptionForm(QWidget* owner)
    : TFixedDialog(owner, QStringLiteral("OptionForm"), QStringLiteral("栖木V5.0门锁参数"),
                   DefaultDialogFont(), {372, 226}) {
  lblPortName = PlaceLabel(this, "lblPortName", QStringLiteral("设置端口  "), {56, 36, 72, 21});
  // A typed name is taken as it stands.
  PortNameCmb =
      PlaceComboBox(this, "PortNameCmb",
                    {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),
                     QStringLiteral("COM4"), QStringLiteral("COM5"), QStringLiteral("COM6"),
                     QStringLiteral("COM7")},
                    {136, 36}, 161);
  lblPortName->setBuddy(PortNameCmb);

  lblHotelID = PlaceLabel(this, "lblHotelID", QStringLiteral("酒店标识"), {56, 76, 72, 21});
  HotelIDEdit = PlaceEdit(this, "HotelIDEdit", QString(), {136, 76}, 161);
  lblHotelID->setBuddy(HotelIDEdit);

  LLockCheckBox =
      PlaceCheckBox(this, "LLockCheckBox", QStringLiteral("允许开反锁"), {136, 116, 161, 17});

  // Neither button is a default button: Enter in a box does not save.
  OKBtn = PlaceButton(this, "OKBtn", QStringLiteral("修改"), {104, 168});
  CancelBtn = PlaceButton(this, "CancelBtn", QStringLiteral("取消"), {208, 168});

  SetTabOrder({PortNameCmb, OKBtn, CancelBtn, HotelIDEdit, LLockCheckBox});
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
    std::lock_guard fields(TOption::FieldLock());  // further encoders read them too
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
