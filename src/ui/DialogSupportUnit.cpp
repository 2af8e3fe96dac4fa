#include "ui/DialogSupportUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMargins>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "encoder/DeviceLock.h"

// The pictures are compiled into this static library; registering them explicitly
// keeps the linker from dropping them. Q_INIT_RESOURCE must be used outside any
// namespace.
static void InitUiResources() {
  Q_INIT_RESOURCE(doorlock_ui);
}

namespace {

// Set by a program without a display (main, before any window).
bool answerBoxesOnStandardError = false;

// A window without an owner is still a dialog of the program's main window for the
// window manager (on X11 its WM_TRANSIENT_FOR): kept above that window and decorated as
// its dialog, rather than as a main window of its own with minimise and maximise
// buttons. Where its place is chosen stays PlaceCentred's.
void MakeTransientForMainWindow(QWidget* window) {
  QWindow* handle = window->windowHandle();
  if (window->parentWidget() != nullptr || handle == nullptr)
    return;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != window && qobject_cast<QMainWindow*>(top) != nullptr && top->isVisible() &&
        top->windowHandle() != nullptr) {
      handle->setTransientParent(top->windowHandle());
      return;
    }
  }
}

// What every dialog and message box does as it is about to be shown.
void OpenAsDialog(QWidget* window) {
  MakeTransientForMainWindow(window);
  PlaceCentred(window);
}

// A message box with the flags of every fixed dialog, placed as they are once it has
// taken its size (which it does as it is shown).
class TMessageBox : public QMessageBox {
 public:
  TMessageBox(Icon icon, const QString& text, QWidget* parent)
      : QMessageBox(icon, kMessageCaption, text, QMessageBox::Ok, parent, kFixedDialogFlags) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    if (!event->spontaneous())
      OpenAsDialog(this);
  }
};

// "caption: text" on one line of standard error.
void WriteBoxLine(const QString& text) {
  QString line = text;
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  line.replace(QLatin1Char('\r'), QLatin1Char(' '));
  std::fprintf(stderr, "%s: %s\n", qUtf8Printable(kMessageCaption), qUtf8Printable(line));
  std::fflush(stderr);
}

void ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  // Under the offscreen platform nobody sees the box: its text goes to standard error
  // as well. Without a display at all nobody can answer it either.
  if (answerBoxesOnStandardError || QGuiApplication::platformName() == QLatin1String("offscreen"))
    WriteBoxLine(text);
  if (answerBoxesOnStandardError)
    return;  // as its only button, OK, would answer it
  TMessageBox box(icon, text, parent);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

bool IsBlankOrControl(QChar c) {
  return c.unicode() <= 0x20 || c.category() == QChar::Other_Control;
}

// The frame around `window`: its own once the window manager has drawn it, otherwise
// that of another window already shown with a frame (the window manager draws them
// alike), otherwise none.
QMargins FrameMargins(const QWidget* window) {
  auto margins = [](const QWidget* w) {
    const QRect frame = w->frameGeometry();
    const QRect inside = w->geometry();
    return QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                    frame.right() - inside.right(), frame.bottom() - inside.bottom());
  };
  if (const QMargins own = margins(window); !own.isNull())
    return own;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == window || !other->isVisible())
      continue;
    if (const QMargins shown = margins(other); !shown.isNull())
      return shown;
  }
  return {};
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

void AnswerMessageBoxesOnStandardError(bool answer) {
  answerBoxesOnStandardError = answer;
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

// ---- Fixed-size dialogs ------------------------------------------------------------

void PlaceCentred(QWidget* window) {
  const QWidget* owner =
      window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
  const bool onOwner = owner != nullptr && owner->isVisible();
  const QScreen* screen = onOwner ? owner->screen() : window->screen();
  if (screen == nullptr)
    return;
  const QRect available = screen->availableGeometry();
  const QRect around = onOwner ? owner->frameGeometry() : available;
  const QSize outer = window->size().grownBy(FrameMargins(window));
  // The frame's top-left corner: the title bar stays within reach.
  const QPoint topLeft(around.x() + (around.width() - outer.width()) / 2,
                       around.y() + (around.height() - outer.height()) / 2);
  window->move(std::max(topLeft.x(), available.left()), std::max(topLeft.y(), available.top()));
}

TFixedDialog::TFixedDialog(QWidget* owner, const QString& objectName, const QString& caption,
                           const QFont& font, QSize clientSize)
    : QDialog(owner, kFixedDialogFlags) {
  setObjectName(objectName);
  setWindowTitle(caption);
  setFont(font);
  setFixedSize(clientSize);
}

void TFixedDialog::showEvent(QShowEvent* event) {
  // Placed before QDialog's own placing, which then leaves the place alone.
  if (!event->spontaneous())
    OpenAsDialog(this);
  QDialog::showEvent(event);
}

// ---- Placing controls --------------------------------------------------------------

namespace {

template <typename Control>
Control* Named(Control* control, const char* name) {
  control->setObjectName(QString::fromLatin1(name));
  return control;
}

}  // namespace

QPushButton* PlaceButton(QWidget* form, const char* name, const QString& caption, QPoint at,
                         bool isDefault) {
  auto* button = Named(new QPushButton(caption, form), name);
  button->setGeometry(QRect(at, QSize(75, 25)));
  if (isDefault)
    button->setDefault(true);
  else
    button->setAutoDefault(false);
  return button;
}

QLabel* PlaceLabel(QWidget* form, const char* name, const QString& caption, QPoint at) {
  auto* label = Named(new QLabel(caption, form), name);
  label->move(at);
  label->adjustSize();
  return label;
}

QLabel* PlaceLabel(QWidget* form, const char* name, const QString& caption, QRect geometry) {
  auto* label = Named(new QLabel(caption, form), name);
  label->setGeometry(geometry);
  return label;
}

QLabel* PlacePicture(QWidget* form, const char* name, const QString& picture, QRect geometry) {
  QLabel* label = PlaceLabel(form, name, QString(), geometry);
  label->setPixmap(UiPicture(picture));
  return label;
}

QLineEdit* PlaceEdit(QWidget* form, const char* name, const QString& text, QPoint at, int width) {
  auto* edit = Named(new QLineEdit(text, form), name);
  edit->setGeometry(QRect(at, QSize(width, 21)));
  return edit;
}

QCheckBox* PlaceCheckBox(QWidget* form, const char* name, const QString& caption, QRect geometry) {
  auto* box = Named(new QCheckBox(caption, form), name);
  box->setGeometry(geometry);
  return box;
}

QComboBox* PlaceComboBox(QWidget* form, const char* name, const QStringList& items, QPoint at,
                         int width) {
  auto* box = Named(new QComboBox(form), name);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->addItems(items);
  box->setGeometry(QRect(at, QSize(width, 21)));
  return box;
}

void SetTabOrder(std::initializer_list<QWidget*> widgets) {
  QWidget* previous = nullptr;
  for (QWidget* widget : widgets) {
    if (previous != nullptr)
      QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

// ---- Device test dialogs -----------------------------------------------------------

TDeviceTestForm::TDeviceTestForm(QWidget* owner, const QString& objectName, QSize clientSize,
                                 TPortRow row)
    : TFixedDialog(owner, objectName, QStringLiteral("测试"),
                   FontWithChineseFallback({QStringLiteral("MS Sans Serif")}, 8), clientSize) {
  OpenPortBtn =
      PlaceButton(this, "OpenPortBtn", QStringLiteral("打开串口"), {row.OpenPortLeft, row.Top});
  beepBtn = PlaceButton(this, "beepBtn", QStringLiteral("Beep"), {row.BeepLeft, row.Top});
  ClosePortBtn =
      PlaceButton(this, "ClosePortBtn", QStringLiteral("关闭串口"), {row.ClosePortLeft, row.Top});
}

void TDeviceTestForm::DriveOnClick(QAbstractButton* button, std::function<void()> operation) {
  connect(button, &QAbstractButton::clicked, this, [this, operation = std::move(operation)] {
    RunHandler(this, [&operation] {
      std::lock_guard lock(DeviceLock);
      operation();
    });
  });
}
