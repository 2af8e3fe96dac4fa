#pragma once

// What every window and dialog shares: the fixed-size dialog with its window flags and
// its centred place, the placing of controls, the message boxes, the error box for an
// error that escapes an event handler, the fonts with Chinese glyphs, the pictures and
// the reading of typed texts.

#include <QAbstractButton>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <initializer_list>
#include <utility>

class QCheckBox;
class QComboBox;
class QShowEvent;
class QWidget;

// ---- Message boxes and errors ------------------------------------------------------

// The caption of every message box.
inline const QString kMessageCaption = QStringLiteral("提示");

// A modal message box with the caption "提示", an error icon and an OK button.
void ShowErrorBox(QWidget* parent, const QString& text);
// A modal message box with the caption "提示", an information icon and an OK button.
void ShowInformationBox(QWidget* parent, const QString& text);
// A message box without an icon, caption "提示".
void ShowPlainBox(QWidget* parent, const QString& text);

// For a program that runs without a display, where nobody could see or answer a box
// (`answer` true): from then on every message box is written to standard error as one
// line "caption: text" and answered at once, as its OK button would be, without being
// shown. False: boxes are shown again.
void AnswerMessageBoxesOnStandardError(bool answer);

// The text of an error: the message of a std::exception (UTF-8), or a general text.
QString ErrorMessage(const std::exception_ptr& error);
// Shows an error that escaped an event handler in the error box.
void ShowEscapedError(QWidget* parent, const std::exception_ptr& error);

// Runs an event handler. An error escaping it is shown in the error box (after the
// handler has unwound, so its locks are released first) and the program goes on:
// Qt cannot carry an exception through its event loop.
template <typename Handler>
void RunHandler(QWidget* parent, Handler&& handler) {
  std::exception_ptr error;
  try {
    std::forward<Handler>(handler)();
  } catch (...) {
    error = std::current_exception();
  }
  if (error)
    ShowEscapedError(parent, error);
}

// Makes `handler` the click handler of `button`, run through RunHandler.
template <typename Form>
void ConnectClick(QAbstractButton* button, Form* form, void (Form::*handler)()) {
  QObject::connect(button, &QAbstractButton::clicked, form,
                   [form, handler] { RunHandler(form, [form, handler] { (form->*handler)(); }); });
}

// ---- Fonts, pictures, texts --------------------------------------------------------

// The font family that supplies the Chinese glyphs a designed font lacks.
inline const QString kChineseFallbackFamily = QStringLiteral("WenQuanYi Micro Hei");

// A font of the first of `families` that is installed, at `pointSize` points, with
// WenQuanYi Micro Hei after them for every character they lack (the designed Windows
// fonts "MS Sans Serif" and 宋体 are seldom installed elsewhere).
QFont FontWithChineseFallback(QStringList families, int pointSize);
// The application's default font with the same Chinese fallback; for windows whose
// design names no font.
QFont DefaultDialogFont();

// A picture of the program's resources by file name ("CheckPassword.png").
QPixmap UiPicture(const QString& name);

// Turns `edit` into a password box: every typed character shows as "*".
void MakePasswordBox(QLineEdit* edit);

// `text` without leading and trailing blanks and control characters.
QString TrimBlanksAndControls(const QString& text);

// ---- Fixed-size dialogs ------------------------------------------------------------

// The window flags of every dialog and message box: a title bar with the system menu
// and the close button, and no minimise or maximise button (which a window manager
// would otherwise be free to add to a window without an owner).
inline constexpr Qt::WindowFlags kFixedDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

// Places `window`, about to be shown, centred with its frame: on its owner's window when
// that is visible, otherwise on the available area of its screen; never with its title
// bar above or left of that area. A frame not drawn yet is taken to be as wide as the
// frame of a window already shown.
void PlaceCentred(QWidget* window);

// A dialog that cannot be resized, with the flags above, opened centred (PlaceCentred:
// on its owner, or on the screen when it has none). Without an owner it is still a
// dialog of the program's main window for the window manager, while that is shown.
// Message boxes are shown the same way.
class TFixedDialog : public QDialog {
  Q_OBJECT

 public:
  // `clientSize` is the fixed size of the dialog's inside, without the frame.
  TFixedDialog(QWidget* owner, const QString& objectName, const QString& caption, const QFont& font,
               QSize clientSize);

 protected:
  void showEvent(QShowEvent* event) override;
};

// ---- Placing controls --------------------------------------------------------------
// Every control gets its object name (the designed control name) and its designed
// place; `name` is Latin-1.

// A 75 x 25 button. The default button (`isDefault`) is pressed by Enter anywhere in
// the dialog; every other button never is, not even when it has the focus.
QPushButton* PlaceButton(QWidget* form, const char* name, const QString& caption, QPoint at,
                         bool isDefault = false);
// A label as large as its caption.
QLabel* PlaceLabel(QWidget* form, const char* name, const QString& caption, QPoint at);
// A label of the given place and size.
QLabel* PlaceLabel(QWidget* form, const char* name, const QString& caption, QRect geometry);
// A picture of the program's resources (UiPicture) in a label.
QLabel* PlacePicture(QWidget* form, const char* name, const QString& picture, QRect geometry);
// An edit box, 21 pixels high.
QLineEdit* PlaceEdit(QWidget* form, const char* name, const QString& text, QPoint at, int width);
QCheckBox* PlaceCheckBox(QWidget* form, const char* name, const QString& caption, QRect geometry);
// An editable combo box, 21 pixels high, with `items`. A typed text chooses what it
// names but never joins the list.
QComboBox* PlaceComboBox(QWidget* form, const char* name, const QStringList& items, QPoint at,
                         int width);

// Tab order: the widgets in the order given.
void SetTabOrder(std::initializer_list<QWidget*> widgets);

// ---- Device test dialogs -----------------------------------------------------------

// Where a test dialog's port row lies: 打开串口, Beep and 关闭串口 side by side.
struct TPortRow {
  int Top;
  int OpenPortLeft;
  int BeepLeft;
  int ClosePortLeft;
};

// What the device test dialogs share: caption "测试", the designed font "MS Sans
// Serif" at 8 points (with the Chinese fallback), a fixed size, and the port row. Every
// button of a test dialog is a plain button: Enter never drives a device by surprise.
class TDeviceTestForm : public TFixedDialog {
  Q_OBJECT

 public:
  QPushButton* OpenPortBtn;
  QPushButton* beepBtn;
  QPushButton* ClosePortBtn;

 protected:
  TDeviceTestForm(QWidget* owner, const QString& objectName, QSize clientSize, TPortRow row);

  // The port row drives the device that `*device` (Doorlock, Hand, Member) holds at
  // the moment of the click: OpenPort, Beep and ClosePort, each under DeviceLock;
  // nothing while no device is set.
  template <typename Device>
  void ConnectPortButtons(Device* const* device) {
    DriveOnClick(OpenPortBtn, [device] {
      if (*device != nullptr)
        (*device)->OpenPort();
    });
    DriveOnClick(beepBtn, [device] {
      if (*device != nullptr)
        (*device)->Beep();
    });
    DriveOnClick(ClosePortBtn, [device] {
      if (*device != nullptr)
        (*device)->ClosePort();
    });
  }

 private:
  // Runs `operation` under DeviceLock when `button` is clicked (through RunHandler).
  void DriveOnClick(QAbstractButton* button, std::function<void()> operation);
};
