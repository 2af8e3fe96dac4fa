#include "ui/HandTestFormUnit.h"

#include <QLineEdit>
#include <mutex>
#include <string>

#include "encoder/DeviceLock.h"
#include "kinds/BaseHandUnit.h"

THandTestForm::THandTestForm(QWidget* owner)
    : TCardTestForm(owner, QStringLiteral("HandTestForm"), "lblHandNo", "HandNoTxt") {
  ConnectPortButtons(&Hand);
}

// The dialog is opened only while Hand is set; the checks below keep a button from
// reaching a device that has gone all the same.

void THandTestForm::WriteCardBtnClick() {
  // The device chooses the number; it is not shown (the device logs what it does).
  std::string HandNo;
  std::lock_guard lock(DeviceLock);
  if (Hand != nullptr)
    Hand->IssueHand(HandNo);
}

void THandTestForm::ReadCardBtnClick() {
  // The number the device gives back is shown also after a failed read.
  std::string HandNo;
  {
    std::lock_guard lock(DeviceLock);
    if (Hand != nullptr)
      Hand->ReadHand(HandNo);
  }
  HandNoTxt->setText(QString::fromStdString(HandNo));
}

void THandTestForm::EraseCardBtnClick() {
  std::string HandNo;
  std::lock_guard lock(DeviceLock);
  if (Hand != nullptr)
    Hand->EraseHand(HandNo);
}

void ShowHandTestForm() {
  THandTestForm form;
  form.exec();
}
