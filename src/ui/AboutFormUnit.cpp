#include "ui/AboutFormUnit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/DialogSupportUnit.h"
#include "app/InterfaceKindUnit.h"

TAboutForm::TAboutForm(int kind, QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("AboutForm"));
  // Designed caption and title, kept for the kinds without texts of their own.
  setWindowTitle(QStringLiteral("关于..."));
  setFont(FontWithChineseFallback({QStringLiteral("宋体"), QStringLiteral("SimSun")}, 9));
  setFixedSize(424, 254);

  imgProduct = new QLabel(this);
  imgProduct->setObjectName(QStringLiteral("imgProduct"));
  imgProduct->setGeometry(8, 8, 132, 238);
  imgProduct->setPixmap(UiPicture(QStringLiteral("About.jpg")));

  auto label = [this](const char* name, int top) {
    auto* result = new QLabel(this);
    result->setObjectName(QString::fromLatin1(name));
    result->setGeometry(156, top, 260, 18);
    return result;
  };
  lblAppTitle = label("lblAppTitle", 16);
  lblAppTitle->setText(QStringLiteral("岚序PMS接口"));
  QFont titleFont = lblAppTitle->font();
  titleFont.setBold(true);
  lblAppTitle->setFont(titleFont);
  lblVersion = label("lblVersion", 44);
  lblCopyright = label("lblCopyright", 68);
  lblCompany = label("lblCompany", 92);

  memInfo = new QPlainTextEdit(this);
  memInfo->setObjectName(QStringLiteral("memInfo"));
  memInfo->setGeometry(156, 120, 260, 88);
  memInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memInfo->setEnabled(false);

  btnOK = new QPushButton(QStringLiteral("确定(&O)"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(341, 218, 75, 25);
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  FormCreate(kind);
}

void TAboutForm::FormCreate(int kind) {
  if (IsInterfaceKind(kind)) {
    const QString title = QString::fromUtf8(InterfaceTitle(kind));
    setWindowTitle(QStringLiteral("关于 ") + title);
    lblAppTitle->setText(title);
  }
  lblVersion->setText(QStringLiteral("版本 1.0.0.0"));
  lblCopyright->setText(QStringLiteral("Copyright © 2026 岚序信息技术有限公司"));
  lblCompany->setText(QStringLiteral("岚序信息技术有限公司"));
}

void ShowAboutForm(int kind) {
  TAboutForm form(kind);
  form.exec();
}
