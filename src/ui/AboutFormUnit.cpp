#include "ui/AboutFormUnit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/InterfaceKindUnit.h"
#include "ui/DialogSupportUnit.h"

// The designed caption and title are kept for the kinds without texts of their own.
TAboutForm::TAboutForm(int kind, QWidget* owner)
    : TFixedDialog(owner, QStringLiteral("AboutForm"), QStringLiteral("关于..."),
                   FontWithChineseFallback({QStringLiteral("宋体"), QStringLiteral("SimSun")}, 9),
                   {424, 254}) {
  imgProduct = PlacePicture(this, "imgProduct", QStringLiteral("About.png"), {8, 8, 132, 238});

  // The rows share left edge and size and differ in `top`; 156 + 260 = 416 leaves a margin of 8 in
  // the width of 424.
  auto label = [this](const char* name, const QString& caption, int top) {
    return PlaceLabel(this, name, caption, {156, top, 260, 18});
  };
  lblAppTitle = label("lblAppTitle", QStringLiteral("岚序PMS接口"), 16);
  // A changed copy is set back, since font() gives no write access to the label's font.
  QFont titleFont = lblAppTitle->font();
  titleFont.setBold(true);
  lblAppTitle->setFont(titleFont);
  lblVersion = label("lblVersion", QString(), 44);
  lblCopyright = label("lblCopyright", QString(), 68);
  lblCompany = label("lblCompany", QString(), 92);

  memInfo = new QPlainTextEdit(this);
  memInfo->setObjectName(QStringLiteral("memInfo"));
  memInfo->setGeometry(156, 120, 260, 88);
  memInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memInfo->setEnabled(false);

  btnOK = PlaceButton(this, "btnOK", QStringLiteral("确定(&O)"), {341, 218}, true);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  // Has to come last, as it writes to the labels created above.
  FormCreate(kind);
}

void TAboutForm::FormCreate(int kind) {
  if (const TInterfaceKindInfo* info = FindInterfaceKind(kind)) {
    const QString title = QString::fromUtf8(info->Title);
    setWindowTitle(QStringLiteral("关于 ") + title);
    lblAppTitle->setText(title);
  }
  lblVersion->setText(QStringLiteral("版本 1.0.0.0"));
  lblCopyright->setText(QStringLiteral("Copyright © 2026 岚序信息技术有限公司"));
  lblCompany->setText(QStringLiteral("岚序信息技术有限公司"));
}

void ShowAboutForm(int kind) {
  TAboutForm form(kind);
  // Blocks until the box is closed, so the form can live on the stack.
  form.exec();
}
