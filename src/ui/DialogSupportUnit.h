#pragma once

// What every window and dialog shares: the message boxes, the error box for an error
// that escapes an event handler, the fonts with Chinese glyphs, the pictures and the
// reading of typed texts.

#include <QAbstractButton>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <exception>
#include <utility>

class QLineEdit;
class QWidget;

// The caption of every message box.
inline const QString kMessageCaption = QStringLiteral("提示");

// A modal message box with the caption "提示", an error icon and an OK button.
void ShowErrorBox(QWidget* parent, const QString& text);
// A modal message box with the caption "提示", an information icon and an OK button.
void ShowInformationBox(QWidget* parent, const QString& text);
// A message box without an icon, caption "提示".
void ShowPlainBox(QWidget* parent, const QString& text);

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

// The device test dialogs: caption "测试", the designed font "MS Sans Serif" at 8
// points (with the Chinese fallback), a fixed size; their controls at their designed
// positions.
void SetUpTestForm(QDialog* form, const QString& objectName, int width, int height);
// A 75 x 25 button that is never the default button: Enter never drives a device by
// surprise.
QPushButton* PlaceTestButton(QWidget* form, const char* name, const QString& caption, int left,
                             int top);
QLabel* PlaceLabel(QWidget* form, const char* name, const QString& caption, int left, int top);
QLineEdit* PlaceEdit(QWidget* form, const char* name, const QString& text, int left, int top,
                     int width);
