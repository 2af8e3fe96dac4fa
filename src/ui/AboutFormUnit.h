#pragma once

#include "ui/DialogSupportUnit.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The About box: picture, title of the interface kind, version, copyright and company.
class TAboutForm : public TFixedDialog {
  Q_OBJECT

 public:
  // `kind` is the interface kind (1 door lock, 2 police, 3 member card, 4 hand tag):
  // the caption is "关于 " + the kind's title and the title label the kind's title. Any
  // other kind keeps the designed caption and title.
  explicit TAboutForm(int kind, QWidget* owner = nullptr);

  QLabel* imgProduct;
  QLabel* lblAppTitle;
  QLabel* lblVersion;
  QLabel* lblCopyright;
  QLabel* lblCompany;
  QPlainTextEdit* memInfo;
  QPushButton* btnOK;

 private:
  void FormCreate(int kind);
};

// Shows the About box for `kind` modally, without an owner.
void ShowAboutForm(int kind);
