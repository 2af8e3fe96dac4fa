#include "ui/DialogSupportUnit.h"

#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <stdexcept>

// The pictures are compiled into this static library; registering them explicitly
// keeps the linker from dropping them. Q_INIT_RESOURCE must be used outside any
// namespace.
static void InitUiResources() {
  Q_INIT_RESOURCE(doorlock_ui);
}

namespace {

void ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  // Under the offscreen platform (a program without a display) nobody sees the box:
  // its text goes to standard error as well.
  if (QGuiApplication::platformName() == QLatin1String("offscreen"))
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(kMessageCaption), qUtf8Printable(text));
  QMessageBox box(icon, kMessageCaption, text, QMessageBox::Ok, parent);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

bool IsBlankOrControl(QChar c) {
  return c.unicode() <= 0x20 || c.category() == QChar::Other_Control;
}

}  // namespace

void ShowErrorBox(QWidget* parent, const QString& text) {
  ShowMessageBox(parent, QMessageBox::Critical, text);
}

void ShowInformationBox(QWidget* parent, const QString& text) {
  ShowMessageBox(parent, QMessageBox::Information, text);
}

void ShowPlainBox(QWidget* parent, const QString& text) {
  ShowMessageBox(parent, QMessageBox::NoIcon, text);
}

QString ErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("发生未知错误。");
  }
}

void ShowEscapedError(QWidget* parent, const std::exception_ptr& error) {
  ShowErrorBox(parent, ErrorMessage(error));
}

QFont FontWithChineseFallback(QStringList families, int pointSize) {
  families.append(kChineseFallbackFamily);
  QFont font = QApplication::font();
  font.setFamilies(families);
  font.setPointSize(pointSize);
  return font;
}

QFont DefaultDialogFont() {
  QFont font = QApplication::font();
  QStringList families = font.families();
  if (families.isEmpty())
    families.append(font.family());
  if (!families.contains(kChineseFallbackFamily))
    families.append(kChineseFallbackFamily);
  font.setFamilies(families);
  return font;
}

QPixmap UiPicture(const QString& name) {
  static const bool registered = (InitUiResources(), true);
  (void)registered;
  QPixmap picture(QStringLiteral(":/images/") + name);
  if (picture.isNull())
    throw std::runtime_error("missing picture " + name.toStdString());
  return picture;
}

void MakePasswordBox(QLineEdit* edit) {
  edit->setEchoMode(QLineEdit::Password);
  // 42 is "*"; the style's own mask character differs between platforms.
  edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

QString TrimBlanksAndControls(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlankOrControl(text[begin]))
    ++begin;
  while (end > begin && IsBlankOrControl(text[end - 1]))
    --end;
  return text.mid(begin, end - begin);
}

void SetUpTestForm(QDialog* form, const QString& objectName, int width, int height) {
  form->setObjectName(objectName);
  form->setWindowTitle(QStringLiteral("测试"));
  form->setFont(FontWithChineseFallback({QStringLiteral("MS Sans Serif")}, 8));
  form->setFixedSize(width, height);
}

QPushButton* PlaceTestButton(QWidget* form, const char* name, const QString& caption, int left,
                             int top) {
  auto* button = new QPushButton(caption, form);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(left, top, 75, 25);
  button->setAutoDefault(false);
  return button;
}

QLabel* PlaceLabel(QWidget* form, const char* name, const QString& caption, int left, int top) {
  auto* label = new QLabel(caption, form);
  label->setObjectName(QString::fromLatin1(name));
  label->move(left, top);
  label->adjustSize();
  return label;
}

QLineEdit* PlaceEdit(QWidget* form, const char* name, const QString& text, int left, int top,
                     int width) {
  auto* edit = new QLineEdit(text, form);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(left, top, width, 21);
  return edit;
}
